/*
 * Turns bytes into Base64 text and back. Both public encoders share one routine and differ in the
 * alphabet and in whether '=' is written. Decoding takes the padded standard form and fails at the
 * first thing that departs from it.
 */
#include "core/base64.h"

namespace brokerly {

namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

enum class Padding {
    Written,
    Left
};

std::string encode(std::string_view bytes, char const* alphabet, Padding padding)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
    // neighbours' bits.
    auto byte = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit indices: "Man" is 0x4D616E, which splits into 19, 22, 5
        // and 46 and gives "TWFu".
        unsigned const v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (size_t const left = bytes.size() - i; left > 0) {
        // One byte left gives two characters and two left give three; the missing low bits stay
        // zero. "M" becomes "TQ==" when padded.
        unsigned v = byte(i) << 16;
        if (left == 2)
            v |= byte(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (left == 2)
            out += alphabet[(v >> 6) & 63];
        if (padding == Padding::Written)
            out.append(3 - left, '=');
    }
    return out;
}

int standard_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}

std::string base64_encode(std::string_view bytes)
{
    return encode(bytes, standard_alphabet, Padding::Written);
}

std::string base64url_encode(std::string_view bytes)
{
    return encode(bytes, url_alphabet, Padding::Left);
}

Result<std::string> base64_decode(std::string_view text)
{
    // Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0)
        return fail("not Base64");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool const last = i + 4 == text.size();
        // Padding counts in the last group alone; an '=' anywhere else has no value in
        // standard_value and is refused.
        int const pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Catches a '=' followed by another character, as in "TQ=A".
        if (pad == 1 && text[i + 2] == '=')
            return fail("not Base64");
        unsigned v = 0;
        for (int j = 0; j < 4 - pad; ++j) {
            int const d = standard_value(text[i + j]);
            if (d < 0)
                return fail("not Base64");
            v |= static_cast<unsigned>(d) << (18 - 6 * j);
        }
        // The bits that padding leaves over must be zero, so each value has one spelling.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
            return fail("not Base64");
        out += static_cast<char>(v >> 16);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}
