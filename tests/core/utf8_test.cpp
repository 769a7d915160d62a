#include "core/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, TellsWellFormedFromIllFormed)
{
    struct Case {
        char const* name;
        std::string bytes;
        bool valid;
    };
    Case const cases[] = {
        { "ascii", "plain text, long enough to take the fast path", true },
        { "two to four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true },
        { "byte-order mark", "\xEF\xBB\xBFx", true },
        { "lone continuation", "ab\x80", false },
        { "overlong slash", "\xC0\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "truncated at the end", "abcdefgh\xE2\x82", false },
        { "invalid after a long ascii run", std::string(100, 'a') + "\xFF", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brokerly::is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart)
{
    EXPECT_EQ(brokerly::utf8_lossy("ok"), "ok");
    EXPECT_EQ(brokerly::utf8_lossy("a\xFF"
                                   "b"),
        "a\xEF\xBF\xBD"
        "b");
    // An incomplete three-byte sequence is one replacement, not two.
    EXPECT_EQ(brokerly::utf8_lossy("\xE2\x82"
                                   "x"),
        "\xEF\xBF\xBD"
        "x");
}
