#pragma once

// Base64 in its two spellings: the standard one with padding, as stored
// secrets keep it, and the URL-safe one without padding, as request nonces
// are sent.

#include "core/result.h"

#include <string>
#include <string_view>

namespace brokerly {

// The standard alphabet, padded with '='.
std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet with padding, nothing else, and each value
// in its one spelling (the bits that padding leaves over are zero).
Result<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ('-' and '_'), without padding.
std::string base64url_encode(std::string_view bytes);

}
