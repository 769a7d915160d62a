#include "service/signing.h"

#include "core/base64.h"
#include "core/hex.h"

#include "platform/crypto.h"

#include <zlib.h>

#include <array>
#include <climits>

namespace brokerly::service {

namespace {

void put_le32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}

Result<std::string> gzip_member(std::string_view input)
{
    // Raw deflate framed by hand, so the header is exactly ours (zlib's own
    // gzip writer marks the operating system as Unix).
    static constexpr unsigned char header[10] = { 0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff };
    if (input.size() > UINT_MAX)
        return fail("body too large to compress");
    z_stream stream {};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("could not start the gzip compressor");
    std::string out(reinterpret_cast<char const*>(header), sizeof header);
    uLong bound = deflateBound(&stream, static_cast<uLong>(input.size()));
    out.resize(sizeof header + bound);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + sizeof header);
    stream.avail_out = static_cast<uInt>(bound);
    int rc = deflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return fail(std::string("gzip compression failed: ") + (stream.msg ? stream.msg : "deflate error " + std::to_string(rc)));
    out.resize(sizeof header + produced);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<Bytef const*>(input.data()), input.size());
    put_le32(out, static_cast<std::uint32_t>(crc));
    put_le32(out, static_cast<std::uint32_t>(input.size() & 0xffffffffu));
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    return hex(platform::sha256(bytes));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    return hex(platform::hmac_sha256(key, message));
}

Result<std::string> draw_nonce()
{
    std::array<unsigned char, 16> bytes {};
    if (auto drawn = platform::random_bytes(bytes); !drawn)
        return fail(drawn.error());
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

std::string signing_string(std::uint64_t timestamp, std::string_view nonce, std::string_view digest)
{
    std::string out = "BRK1\n";
    out += std::to_string(timestamp);
    out += '\n';
    out += nonce;
    out += '\n';
    out += digest;
    return out;
}

}
