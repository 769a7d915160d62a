#pragma once

#include <string_view>

namespace brokerly::settings {

// The text without Unicode White_Space at either end. Text that is not
// well-formed UTF-8 is trimmed only up to the first ill-formed byte.
std::string_view trim_white_space(std::string_view text);

// Empty, or nothing but Unicode White_Space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}
