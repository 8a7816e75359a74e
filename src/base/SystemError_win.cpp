/*
 * Asks the system for the code's text as UTF-16, trims its line end and converts it to UTF-8,
 * falling back to "unknown error".
 */
#include "base/SystemError.h"

#include <windows.h>

#include <algorithm>

std::string SystemErrorText(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the cast;
    // LocalFree releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring said = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!said.empty() && (said.back() == L'\r' || said.back() == L'\n' || said.back() == L' ')) {
        said.pop_back();
    }
    std::string utf8 = "unknown error";
    if (!said.empty()) {
        const int wideLength = static_cast<int>(said.size());
        // The first call only measures the UTF-8 length; the second fills a string of that size.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, said.data(), wideLength, nullptr, 0, nullptr, nullptr);
        utf8.assign(static_cast<size_t>(std::max(size, 0)), '\0');
        WideCharToMultiByte(CP_UTF8, 0, said.data(), wideLength, utf8.data(), size, nullptr,
                            nullptr);
    }
    return utf8 + " (error " + std::to_string(code) + ")";
}
