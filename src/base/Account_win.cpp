/*
 * Returns the name Windows gives this process's user, converted from UTF-16 to UTF-8, or "?" when
 * the call fails.
 */
#include "base/Account.h"

#include <windows.h>

std::string CurrentAccountName() {
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) {
        return "?";
    }
    // On success size counts the terminating null, so one character is dropped: "ab" comes back
    // with size 3 and keeps 2.
    const std::wstring wide(name, size - 1);
    // The first call gets no buffer and only measures the UTF-8 byte count.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                        nullptr, nullptr);
    return text;
}
