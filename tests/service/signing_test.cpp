#include "service/signing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace brokerly::service {
namespace {

std::string const gzip_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// zlib's own inflate, with the gzip wrapper's CRC-32 and length checked.
std::string gunzip(std::string const& member)
{
    z_stream stream {};
    EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        char chunk[64 * 1024];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END) << (stream.msg ? stream.msg : "");
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&stream);
    return out;
}

// One deflate pass over the whole input at level 6: the size a member made
// in blocks is held against.
std::size_t single_pass_size(std::string const& input)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    std::size_t const size = stream.total_out;
    deflateEnd(&stream);
    return gzip_header.size() + size + 8;
}

std::uint32_t le32_at(std::string const& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string noise(std::size_t size)
{
    std::uint64_t state = 0x2545f4914f6cdd1dull;
    std::string out(size, '\0');
    for (auto& c : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
    }
    return out;
}

// Auction rows whose numbers repeat across block boundaries, so the blocks
// only compress as well as one pass when each sees the 32 KiB before it.
std::string rows(std::size_t size)
{
    std::string out;
    for (unsigned i = 0; out.size() < size; ++i) {
        out += '[';
        out += std::to_string(1000 + i % 977);
        out += ',';
        out += std::to_string(i % 13);
        out += ",\"Seller";
        out += std::to_string(i % 211);
        out += "\"],";
    }
    out.resize(size);
    return out;
}

TEST(GzipMember, InflatesToTheInputWithItsCrcAndLength)
{
    constexpr std::size_t block = gzip_block_size;
    struct Case {
        char const* name;
        std::string input;
    };
    Case const cases[] = {
        { "empty", "" },
        { "one byte", "x" },
        // Below the threshold: one deflate pass on the calling thread.
        { "just below the threshold", rows(gzip_parallel_threshold - 1) },
        { "exactly the threshold", rows(gzip_parallel_threshold) },
        { "exactly four blocks", rows(4 * block) },
        { "a last block of one byte", rows(3 * block + 1) },
        { "incompressible, several blocks", noise(5 * block + 12345) },
        { "one byte repeated, several blocks", std::string(6 * block + 7, 'a') },
        { "noise then repetition", noise(block + 100) + std::string(2 * block, 'z') + rows(block / 2) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto member = gzip_member(c.input);
        ASSERT_TRUE(member.has_value()) << member.error();
        ASSERT_GE(member->size(), gzip_header.size() + 8);
        EXPECT_EQ(member->substr(0, 10), gzip_header);
        EXPECT_TRUE(gunzip(*member) == c.input);
        std::size_t const trailer = member->size() - 8;
        EXPECT_EQ(le32_at(*member, trailer), crc32_z(0, reinterpret_cast<Bytef const*>(c.input.data()), c.input.size()));
        EXPECT_EQ(le32_at(*member, trailer + 4), c.input.size());
        // Each block's flush and fresh code tables cost a few dozen bytes,
        // which only shows on input that compresses to almost nothing.
        std::size_t const single = single_pass_size(c.input);
        std::size_t const blocks = c.input.size() / gzip_block_size + 1;
        EXPECT_LE(member->size(), single + single / 100 + 32 * blocks) << "one pass: " << single;
        // However the threads took the blocks, the member is the same.
        EXPECT_TRUE(gzip_member(c.input) == member) << "a second member differs";
    }
}

}
}
