#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace brokerly {

namespace {

// Length of the well-formed sequence starting at p (1 to 4), or 0 when the
// bytes there are not a well-formed sequence. Follows the table of
// well-formed byte sequences in the Unicode standard (chapter 3).
size_t sequence_length(unsigned char const* p, unsigned char const* end)
{
    unsigned char const lead = p[0];
    size_t const left = static_cast<size_t>(end - p);
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && cont(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3)
            return 0;
        unsigned char const lo = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char const hi = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4)
            return 0;
        unsigned char const lo = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char const hi = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

// Length of the maximal prefix of an ill-formed sequence, which is replaced
// by one U+FFFD (the "substitution of maximal subparts" practice).
size_t maximal_subpart(unsigned char const* p, unsigned char const* end)
{
    unsigned char const lead = p[0];
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    size_t taken = 1;
    for (size_t i = 0; i < need && p + taken < end; ++i) {
        unsigned char const c = p[taken];
        bool const ok = i == 0 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
        if (!ok)
            break;
        ++taken;
    }
    return taken;
}

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One overload per kind of native path string; each system uses one.
[[maybe_unused]] std::string native_to_utf8(std::string const& bytes)
{
    return utf8_lossy(bytes);
}

[[maybe_unused]] std::string native_to_utf8(std::wstring const& units)
{
    // Windows file names are any sequence of 16-bit units, paired
    // surrogates or not; the standard conversion throws on an unpaired one.
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t const unit = static_cast<char16_t>(units[i]);
        bool const high = unit >= 0xD800 && unit <= 0xDBFF;
        bool const low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < units.size()) {
            char32_t const next = static_cast<char16_t>(units[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, high || low ? U'\uFFFD' : unit);
    }
    return out;
}

// Skips a run of ASCII eight bytes at a time; most of what we validate is
// ASCII, so this keeps validation at memory speed.
unsigned char const* skip_ascii(unsigned char const* p, unsigned char const* end)
{
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    auto const* end = p + bytes.size();
    while (p < end) {
        p = skip_ascii(p, end);
        if (p == end)
            break;
        size_t const n = sequence_length(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    auto const* end = p + bytes.size();
    while (p < end) {
        size_t const n = sequence_length(p, end);
        if (n > 0) {
            out.append(reinterpret_cast<char const*>(p), n);
            p += n;
        } else {
            out.append("\xEF\xBF\xBD");
            p += maximal_subpart(p, end);
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t most_bytes)
{
    text = text.substr(0, most_bytes);
    std::size_t continuations = 0;
    while (continuations < 3 && continuations < text.size()
        && (static_cast<unsigned char>(text[text.size() - 1 - continuations]) & 0xC0) == 0x80)
        ++continuations;
    if (continuations == text.size())
        return text;
    auto const lead = static_cast<unsigned char>(text[text.size() - 1 - continuations]);
    std::size_t length = 1; // ASCII, or a stray continuation byte
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    if (length > continuations + 1)
        text.remove_suffix(continuations + 1);
    return text;
}

std::string shortened_text(std::string_view text, std::size_t most_bytes)
{
    if (text.size() <= most_bytes)
        return std::string(text);
    return std::string(utf8_prefix(text, most_bytes)) + "…";
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    // Built from char8_t, which a byte-named system takes unchanged and a
    // UTF-16 one converts as UTF-8; the conversion throws on ill-formed
    // text, which cannot name a file there anyway.
    bool const converted = sizeof(std::filesystem::path::value_type) != 1;
    std::string const bytes = converted ? utf8_lossy(text) : std::string(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

std::string path_to_utf8(std::filesystem::path const& path)
{
    return native_to_utf8(path.native());
}

}
