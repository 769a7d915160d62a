/*
 * Checks the stages a PvP table passes from compressed download to Lua text. inflate_gzip unpacks
 * up to a limit, read_pvp_table judges header and size and keeps the lines that have the form
 * is_pvp_entry accepts, and is_alphabetic_from_aa is compared with the Unicode property. A bad
 * entry is dropped without failing the table, and a table left with no entry is an empty result,
 * not an error.
 */
#include "pricetables/alphabetic_table.h"
#include "pricetables/gzip_data.h"
#include "pricetables/pvp_table.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace brokerly::pricetables;
using brokerly::test::gzip_data;

// The rows bracket the lengths: words of 2 to 20 letters, a first number of 1 or 2 digits and a
// second of 1 to 9. Length counts characters, not bytes, so twenty É at two bytes each pass. The
// form covers the whole line, so a trailing space rejects it.
TEST(PvpEntry, AcceptsTwoWordsOfLettersAndTwoNumbers)
{
    struct Case {
        char const* line;
        bool accepted;
    };
    Case const cases[] = {
        { "Abc Defg:1:2", true },
        { "Ab Cd:12:123456789", true },
        { "\xC3\x89owyn Argent:3:45", true },        // É
        { "\xC2\xAA\xC2\xB5 Ab:1:2", true },         // ª µ: Alphabetic from U+00AA
        { "\xE4\xB8\xAD\xE6\x96\x87 Ab:1:2", true }, // two CJK ideographs
        { "Abcdefghijklmnopqrst Ab:1:2", true },     // 20 letters
        { "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89"
          "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89 Ab:1:2",
            true }, // 20 characters, 40 bytes
        { "A Defg:1:2", false },
        { "Abcdefghijklmnopqrstu Ab:1:2", false }, // 21 letters
        { "Abc Def Ghi:1:2", false },
        { "Abc  Defg:1:2", false },
        { "Abc Defg:123:2", false },
        { "Abc Defg::2", false },
        { "Abc Defg:1:1234567890", false },
        { "Abc Defg:1:", false },
        { "Abc Defg:1:2:3", false },
        { "Abc Defg:1", false },
        { "Ab:Cd Ef:1:2", false }, // a third field in the name
        { "Abc Defg Hij:1:2", false },
        { ":1:2", false },
        { "Abc Def-g:1:2", false },
        { "Abc Def1:1:2", false },
        { "Abc Defg:+1:2", false },
        { "Abc Defg:1:2 ", false },
        { "Abc\tDefg:1:2", false },
        { "Ab\xC3\x97 Defg:1:2", false },         // × is not a letter
        { "Ab\xC2\xA9 Defg:1:2", false },         // © lies below U+00AA
        { "Ab\xCC\x81 Defg:1:2", false },         // a combining acute accent is not Alphabetic
        { "Ab\xF0\x9F\x98\x80 Defg:1:2", false }, // emoji
        { "Ab\xFF Defg:1:2", false },             // not UTF-8
        { "Ab\"c Defg:1:2", false },
        { "Ab]] Defg:1:2", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_pvp_entry(c.line), c.accepted);
    }
}

TEST(AlphabeticTable, FollowsTheUnicodeProperty)
{
    struct Case {
        char32_t code_point;
        bool alphabetic;
    };
    // Some rows sit on either side of a range's end, such as 0x2C1 and 0x2C2. Alphabetic is wider
    // than letters: it takes in the combining mark 0x345 and the Roman numeral 0x2160, but not the
    // accent 0x301 or the digit 0x660.
    Case const cases[] = {
        { 0xAA, true },
        { 0xB5, true },
        { 0xBA, true },
        { 0xC0, true },
        { 0xD7, false },
        { 0xF7, false },
        { 0x2C1, true },
        { 0x2C2, false },
        { 0x345, true },
        { 0x301, false },
        { 0x3A3, true },
        { 0x5D0, true },
        { 0x660, false },
        { 0x16EE, true },
        { 0x2160, true },
        { 0x24B6, true },
        { 0x3007, true },
        { 0x4E00, true },
        { 0xFFFD, false },
        { 0x1F600, false },
        { 0x20000, true },
        { 0x323AF, true },
        { 0x323B0, false },
        { 0x10FFFF, false },
    };
    for (auto const& c : cases) {
        // The cast prints the code point as a number; C++20 deletes output of char32_t to a narrow
        // stream.
        SCOPED_TRACE(static_cast<unsigned>(c.code_point));
        EXPECT_EQ(is_alphabetic_from_aa(c.code_point), c.alphabetic);
    }
}

TEST(ReadPvpTable, ChecksHeaderAndKeepsAcceptedEntries)
{
    struct Case {
        char const* name;
        char const* region;
        std::string text;
        std::string block; // empty with an empty error: nothing
        std::string error;
    };
    std::string const head = "BrokerlyData.pvp = { region = \"eu\", updated = 1700000000, count = ";
    // Semicolons separate the kept entries and also stand at both ends. In the row with dropped
    // entries, the one-letter word and the blank line fall out, so two of four lines remain. The
    // oversized row is 8,000,014 bytes long and otherwise valid, so only its size can fail it.
    Case const cases[] = {
        { "one entry", "eu", "BRP1|eu|1700000000|x\nAbc Defg:1:2\n", head + "1, text = [==[\n;Abc Defg:1:2;\n]==] }\n", "" },
        { "dropped entries skipped", "eu", "BRP1|eu|+1700000000|x\r\nA Defg:1:2\r\n\r\nAb Cd:12:123456789\r\n\xC3\x89owyn Argent:3:45\n",
            head + "2, text = [==[\n;Ab Cd:12:123456789;\xC3\x89owyn Argent:3:45;\n]==] }\n", "" },
        { "no final line feed", "eu", "BRP1|eu|1700000000|x\nAbc Defg:1:2\nAb Cd:3:4",
            head + "2, text = [==[\n;Abc Defg:1:2;Ab Cd:3:4;\n]==] }\n", "" },
        { "no entry accepted", "eu", "BRP1|eu|1700000000|x\nA B:1:2\n", "", "" },
        { "header only", "eu", "BRP1|eu|1700000000|x", "", "" },
        { "empty", "eu", "", "", "" },
        { "three fields", "eu", "BRP1|eu|1700000000\nAbc Defg:1:2\n", "", "unexpected PvP table header" },
        { "other region", "eu", "BRP1|us|1700000000|x\nAbc Defg:1:2\n", "", "unexpected PvP table header" },
        { "price magic", "eu", "BRK1|eu|1700000000|x\nAbc Defg:1:2\n", "", "unexpected PvP table header" },
        { "bad time stamp", "eu", "BRP1|eu|17e8|x\nAbc Defg:1:2\n", "", "PvP table has a bad timestamp" },
        { "too large", "eu", "BRP1|eu|1|x\n" + std::string(7'999'989, '\n') + "Abc Defg:1:2\n", "", "PvP table is too large" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = read_pvp_table(c.region, c.text);
        if (!c.error.empty()) {
            EXPECT_ERROR(table, c.error);
            continue;
        }
        ASSERT_TRUE(table.has_value()) << table.error();
        // Both strings empty means success without a table, as when the only entry was dropped.
        if (c.block.empty()) {
            EXPECT_FALSE(table->has_value());
            continue;
        }
        ASSERT_TRUE(table->has_value());
        EXPECT_EQ((*table)->block, c.block);
    }
}

TEST(ReadPvpTable, SizeEdge)
{
    std::string text = "BRP1|us|1|x\nAbc Defg:1:2\n";
    // Line feeds fill the text to exactly 8,000,000 bytes without adding an entry, so the count
    // stays 1.
    text += std::string(8'000'000 - text.size(), '\n');
    auto table = read_pvp_table("us", text);
    ASSERT_TRUE(table && *table);
    EXPECT_EQ((*table)->count, 1u);
    text += "\n";
    EXPECT_ERROR(read_pvp_table("us", text), "PvP table is too large");
    EXPECT_ERROR(read_pvp_table("us", "BRP1|us|1|x\nAbc Defg:1:2", Cut::Yes), "PvP table is too large");
}

TEST(InflateGzip, StopsAtTheLimit)
{
    std::string const text = "BRP1|us|1|x\n" + std::string(100'000, 'a');
    auto whole = inflate_gzip(gzip_data(text), 1'000'000);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, text);

    // Reaching the limit is no error: the first 1000 bytes come back as a value, so success alone
    // does not show that the text is complete.
    auto cut = inflate_gzip(gzip_data(text), 1000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, text.substr(0, 1000));

    // Several members one after another make one text.
    auto two = inflate_gzip(gzip_data("ab") + gzip_data("cd"), 100);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*two, "abcd");
}

TEST(InflateGzip, RefusesBrokenStreams)
{
    std::string const good = gzip_data("BRP1|us|1|x\nAbc Defg:1:2\n");
    std::string bad_crc = good;
    // A gzip member ends with a 4-byte CRC and a 4-byte length, so the sixth byte from the end
    // lies in the CRC. The data still inflates, and only the checksum comparison can fail.
    bad_crc[bad_crc.size() - 6] ^= 0x01;
    // The last case shows that what follows a member must be another member, as in the two-member
    // text above.
    std::string const cases[] = {
        "",
        "not gzip at all",
        good.substr(0, good.size() - 4), // no length
        good.substr(0, good.size() / 2),
        bad_crc,
        good + "trailing",
    };
    for (auto const& c : cases) {
        // The cases hold binary bytes, so the trace names them by length.
        SCOPED_TRACE(c.size());
        EXPECT_ERROR(inflate_gzip(c, 1'000'000), "the table did not inflate");
    }
}
