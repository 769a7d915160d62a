#include "settings/white_space.h"

#include <cstdint>

namespace brokerly::settings {

namespace {

// The White_Space property of the Unicode character database
// (PropList.txt): 25 code points, most of them outside ASCII.
bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

struct Decoded {
    char32_t code_point;
    size_t length; // 0 when the bytes are not a well-formed sequence
};

// Every White_Space code point is below U+10000, so one to three bytes are
// enough to tell; longer sequences count as "not white space".
Decoded decode_forward(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    size_t const left = text.size() - at;
    if (lead < 0x80)
        return { lead, 1 };
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (byte(at + 1) & 0xC0) == 0x80)
        return { static_cast<char32_t>((lead & 0x1F) << 6 | (byte(at + 1) & 0x3F)), 2 };
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && (byte(at + 1) & 0xC0) == 0x80 && (byte(at + 2) & 0xC0) == 0x80) {
        char32_t const c = (lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF))
            return { c, 3 };
    }
    return { 0, 0 };
}

// The sequence that ends at `end` (exclusive), read backwards.
Decoded decode_backward(std::string_view text, size_t end)
{
    size_t start = end - 1;
    // Step back over at most two continuation bytes to the lead byte.
    for (int i = 0; i < 2 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i)
        --start;
    Decoded d = decode_forward(text, start);
    if (d.length != end - start)
        return { 0, 0 };
    return d;
}

}

std::string_view trim_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decode_forward(text, begin);
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        begin += d.length;
    }
    size_t end = text.size();
    while (end > begin) {
        Decoded d = decode_backward(text, end);
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        end -= d.length;
    }
    return text.substr(begin, end - begin);
}

}
