#include "base/Gbk.h"

#include <windows.h>

std::optional<std::string> Utf8FromGbk(std::string_view text) {
    constexpr UINT kGbk = 936;
    if (text.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    const int wide =
        MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (wide <= 0) {
        return std::nullopt;
    }
    std::wstring utf16(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, text.data(), length, utf16.data(), wide);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}
