#pragma once

// Lower-case hexadecimal: how digests, signatures, file-name suffixes and
// JSON's \u escapes spell bytes.

#include <span>
#include <string>

namespace brokerly {

// The digit for the low four bits of `value`.
inline char hex_digit(unsigned value)
{
    return "0123456789abcdef"[value & 0xF];
}

inline std::string hex(std::span<unsigned char const> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += hex_digit(byte >> 4);
        out += hex_digit(byte);
    }
    return out;
}

}
