#pragma once

// Hashes, message authentication and random bytes from the system's
// cryptography: OpenSSL on Linux, BCrypt on Windows.

#include "core/result.h"

#include <array>
#include <span>
#include <string_view>

namespace brokerly::platform {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// Fills the buffer from the system's secure random generator.
Result<Done> random_bytes(std::span<unsigned char> buffer);

}
