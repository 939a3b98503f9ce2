#pragma once

#include <cstddef>
#include <string>

// `count` bytes in lower-case hexadecimal, two digits each, as sha256sum
// writes a digest.
inline std::string lowercase_hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}
