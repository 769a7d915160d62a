#pragma once

// The pieces of a signed request: the gzip member, digests, the nonce and
// the signature. Pure functions, apart from the nonce's random bytes.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brokerly::service {

// One gzip member of the whole input at deflate level 6, with the fixed
// header 1F 8B 08 00 00 00 00 00 00 FF.
//
// An input of gzip_parallel_threshold bytes or more is deflated in blocks of
// gzip_block_size bytes on a few threads, each block primed with the 32 KiB
// before it, so a scan of megabytes is not held up by one core while the
// member stays within a fraction of a percent of one deflate pass. The bytes
// depend only on the input, never on the number of cores. Smaller blocks
// were no faster on two cores, and larger ones leave a core idle at the end.
inline constexpr std::size_t gzip_block_size = 256 * 1024;
inline constexpr std::size_t gzip_parallel_threshold = 2 * gzip_block_size;
Result<std::string> gzip_member(std::string_view input);

std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// 16 bytes from OpenSSL's secure generator, as 22 URL-safe characters.
Result<std::string> draw_nonce();

// "BRK1", the time stamp, the nonce and the body digest, one per line.
std::string signing_string(std::uint64_t timestamp, std::string_view nonce, std::string_view digest);

}
