#pragma once

#include <filesystem>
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

// The longest start of the text within `most_bytes` that does not end
// inside a character: a character that the limit, or the text's own end,
// splits is left out whole.
std::string_view utf8_prefix(std::string_view text, std::size_t most_bytes);

// The text as a message quotes it: whole when it fits in `most_bytes`, else
// its start within them followed by "…".
std::string shortened_text(std::string_view text, std::size_t most_bytes);

// The path named by UTF-8 text. Where the system names files by bytes they
// are taken unchanged; where it names them in UTF-16 the text is converted
// as UTF-8 (never through a narrow code page), ill-formed bytes becoming
// U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8 text for the user or the page: whatever cannot be
// represented (ill-formed bytes, an unpaired UTF-16 surrogate) becomes
// U+FFFD.
std::string path_to_utf8(std::filesystem::path const& path);

}
