/*
 * Covers UTF-8 handling: telling valid bytes from invalid ones, replacing bad sequences with
 * U+FFFD, converting paths to and from text, and cutting text by byte count without splitting a
 * character. The path tests branch by platform, because Windows names are UTF-16 while elsewhere
 * they are plain bytes.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, TellsWellFormedFromIllFormed)
{
    struct Case {
        char const* name;
        std::string bytes;
        bool valid;
    };
    // The refused sequences decode to values UTF-8 forbids or break off early: C0 AF spells "/" in
    // two bytes instead of one, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000, one
    // past the last code point.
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
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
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

TEST(Utf8, PathsConvertToAndFromUtf8)
{
    std::string const text = "Caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80.lua";
    auto const path = brokerly::path_from_utf8(text);
    EXPECT_EQ(brokerly::path_to_utf8(path), text);
    // The separators must survive conversion, giving three components.
    EXPECT_EQ(std::distance(path.begin(), path.end()), 3);

#ifdef _WIN32
    EXPECT_EQ(path.native(), L"Caf\u00E9/\u20AC/\U0001F600.lua");
    // Names the system holds but UTF-8 cannot spell: an unpaired surrogate.
    EXPECT_EQ(brokerly::path_to_utf8(std::filesystem::path(std::wstring { L'a', wchar_t(0xD800), L'b' })), "a\xEF\xBF\xBD"
                                                                                                           "b");
    EXPECT_EQ(brokerly::path_to_utf8(std::filesystem::path(std::wstring { wchar_t(0xDC00) })), "\xEF\xBF\xBD");
    // Here the bad byte is already lost on the way in, so such a name does not convert back to the
    // same bytes.
    EXPECT_EQ(brokerly::path_from_utf8("a\xFF").native(), L"a\uFFFD");
#else
    // The system names files by bytes: any bytes reach it unchanged, and
    // only the text shown is made well-formed.
    EXPECT_EQ(brokerly::path_from_utf8("a\xFF").native(), "a\xFF");
    EXPECT_EQ(brokerly::path_to_utf8(std::filesystem::path("a\xFF")), "a\xEF\xBF\xBD");
#endif
}

TEST(Utf8, CutsNeverInsideACharacter)
{
    struct Case {
        char const* name;
        std::string text;
        std::size_t most;
        std::string prefix;
    };
    // "é" is two bytes, "€" three, "😀" four.
    Case const cases[] = {
        { "fits whole", "abc", 10, "abc" },
        { "at a boundary", "ab€cd", 5, "ab€" },
        { "inside a two-byte character", "aé", 2, "a" },
        { "inside a three-byte character", "a€", 3, "a" },
        { "inside a four-byte character", "ab😀", 5, "ab" },
        { "the text's own end splits one", "ab\xE2\x82", 10, "ab" },
        { "stray continuation bytes are kept", "a\x80\x80", 10, "a\x80\x80" },
        { "nothing fits", "😀", 3, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brokerly::utf8_prefix(c.text, c.most), c.prefix);
    }
    EXPECT_EQ(brokerly::shortened_text("abc", 3), "abc");
    // The ellipsis comes on top of the limit: 4 bytes keep "ab", and the result is 5 bytes long.
    EXPECT_EQ(brokerly::shortened_text("ab€cd", 4), "ab…");
}
