#include "base/Gbk.h"

#include <iconv.h>

std::optional<std::string> Utf8FromGbk(std::string_view text) {
    const iconv_t converter = ::iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // A GBK character is one or two bytes and at most three in UTF-8.
    std::string out(text.size() * 3 / 2 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const bool whole =
        ::iconv(converter, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) && inLeft == 0;
    ::iconv_close(converter);
    if (!whole) {
        return std::nullopt;
    }
    out.resize(out.size() - toLeft);
    return out;
}
