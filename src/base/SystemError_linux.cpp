#include "base/SystemError.h"

#include <array>
#include <cstring>

std::string SystemErrorText(int code) {
    std::array<char, 256> text{};
    // The GNU strerror_r: the text may be a static one rather than the buffer.
    const char* said = ::strerror_r(code, text.data(), text.size());
    return std::string(said) + " (error " + std::to_string(code) + ")";
}
