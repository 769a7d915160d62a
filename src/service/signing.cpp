#include "service/signing.h"

#include "core/base64.h"
#include "core/hex.h"

#include "platform/crypto.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace brokerly::service {

namespace {

// Deflate's window: what a block may refer back to.
constexpr std::size_t window_size = 32 * 1024;
// Beyond a few threads the upload waits on the network, not on deflate.
constexpr unsigned max_compressors = 4;

void put_le32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

Bytef* bytes_of(char const* data)
{
    return reinterpret_cast<Bytef*>(const_cast<char*>(data));
}

Failure deflate_failure(z_stream const& stream, int rc)
{
    return fail(std::string("gzip compression failed: ") + (stream.msg ? stream.msg : "deflate error " + std::to_string(rc)));
}

// Raw deflate of one block on a stream made by deflateInit2. Every block but
// the last ends on a byte boundary with a sync flush and no final bit, so the
// blocks' outputs joined in order are one deflate stream.
Result<std::string> deflate_block(z_stream& stream, std::string_view history, std::string_view block, bool last)
{
    if (deflateReset(&stream) != Z_OK)
        return fail("could not start the gzip compressor");
    if (!history.empty() && deflateSetDictionary(&stream, bytes_of(history.data()), static_cast<uInt>(history.size())) != Z_OK)
        return fail("could not start the gzip compressor");
    // The bound holds for Z_FINISH; a sync flush adds an empty stored block.
    std::string out(deflateBound(&stream, static_cast<uLong>(block.size())) + 16, '\0');
    stream.next_in = bytes_of(block.data());
    stream.avail_in = static_cast<uInt>(block.size());
    int const flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        int const rc = deflate(&stream, flush);
        bool const flushed = rc == Z_OK || rc == Z_BUF_ERROR;
        if (last ? rc == Z_STREAM_END : flushed && stream.avail_out != 0)
            break;
        if (!flushed || stream.avail_out != 0)
            return deflate_failure(stream, rc);
        out.resize(out.size() + out.size() / 2);
    }
    out.resize(stream.total_out);
    return out;
}

}

Result<std::string> gzip_member(std::string_view input)
{
    // Raw deflate framed by hand, so the header is exactly ours (zlib's own
    // gzip writer marks the operating system as Unix).
    static constexpr unsigned char header[10] = { 0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff };
    if (input.size() > UINT_MAX)
        return fail("body too large to compress");

    std::size_t const block_size = input.size() < gzip_parallel_threshold ? std::max<std::size_t>(input.size(), 1) : gzip_block_size;
    std::size_t const blocks = std::max<std::size_t>((input.size() + block_size - 1) / block_size, 1);
    std::vector<Result<std::string>> deflated(blocks, fail("gzip compression stopped early"));
    std::vector<uLong> crcs(blocks);
    std::atomic<std::size_t> next_block { 0 };
    auto compress_blocks = [&] {
        z_stream stream {};
        bool const started = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (std::size_t i; (i = next_block.fetch_add(1)) < blocks;) {
            std::size_t const begin = i * block_size;
            std::size_t const end = std::min(begin + block_size, input.size());
            std::size_t const history = std::min(begin, window_size);
            try {
                deflated[i] = started ? deflate_block(stream, input.substr(begin - history, history), input.substr(begin, end - begin), i + 1 == blocks)
                                      : fail("could not start the gzip compressor");
            } catch (std::bad_alloc const&) {
                deflated[i] = fail("not enough memory to compress the body");
            }
            crcs[i] = crc32_z(0, bytes_of(input.data() + begin), end - begin);
            // One failed block fails the member, so the rest need not be made.
            if (!deflated[i])
                next_block.store(blocks);
        }
        if (started)
            deflateEnd(&stream);
    };
    {
        std::vector<std::jthread> helpers;
        std::size_t const threads = std::min<std::size_t>({ std::max(std::thread::hardware_concurrency(), 1u), max_compressors, blocks });
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(compress_blocks);
            } catch (std::system_error const&) {
                break; // fewer threads only take longer
            }
        }
        compress_blocks();
    }

    std::size_t total = sizeof header + 8;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Blocks are handed out in order, so the first failure in that order is
    // one that happened, not one that was skipped after it.
    for (std::size_t i = 0; i < blocks; ++i) {
        if (!deflated[i])
            return fail(deflated[i].error());
        total += deflated[i]->size();
        std::size_t const length = std::min(block_size, input.size() - i * block_size);
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(length));
    }
    std::string out;
    out.reserve(total);
    out.append(reinterpret_cast<char const*>(header), sizeof header);
    for (auto const& block : deflated)
        out += *block;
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
