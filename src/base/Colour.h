#pragma once

#include <cstdint>

// A colour as the windows paint it: 8 bits each of red, green and blue.
struct Colour {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};
