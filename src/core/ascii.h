#pragma once

// Case rules of protocols and of the game's folder names, which fold ASCII
// letters only: never by the C locale, and never other characters.

#include <algorithm>
#include <string>
#include <string_view>

namespace brokerly {

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return ascii_lower(c); });
    return lowered;
}

// ASCII letters compared without case; everything else byte for byte.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}
