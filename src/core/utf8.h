#pragma once

#include <string>
#include <string_view>

namespace brokerly {

inline constexpr char const* invalid_utf8_text = "stream did not contain valid UTF-8";

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes leniently: every ill-formed sequence becomes U+FFFD, the way a
// server's reply is shown to the user.
std::string utf8_lossy(std::string_view bytes);

}
