#include "core/hex.h"
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pf = brokerly::platform;

using brokerly::hex;

TEST(CryptoWindows, Sha256KnownAnswers)
{
    // FIPS 180-4 examples, and the empty text.
    EXPECT_EQ(hex(pf::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(pf::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(pf::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CryptoWindows, HmacSha256KnownAnswers)
{
    // RFC 4231: a short key with its test data, "Jefe", a key longer than
    // the block (hashed first), and the empty key.
    struct Case {
        char const* name;
        std::string key;
        std::string message;
        char const* expected;
    };
    Case const cases[] = {
        { "case 1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "case 2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { "empty key and message", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(pf::hmac_sha256(c.key, c.message)), c.expected);
    }
}

TEST(CryptoWindows, RandomBytesFillTheBuffer)
{
    std::vector<unsigned char> first(4096, 0), second(4096, 0);
    ASSERT_TRUE(pf::random_bytes(first));
    ASSERT_TRUE(pf::random_bytes(second));
    EXPECT_NE(first, second);
    // About 16 zeros are expected; a buffer left partly untouched has many.
    EXPECT_LT(std::count(first.begin(), first.end(), 0), 64);
    EXPECT_TRUE(pf::random_bytes({}));
}
