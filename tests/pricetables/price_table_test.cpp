/*
 * Pins down how read_price_table turns a downloaded text into a Lua assignment or an exact error
 * message. A result has two layers: the outer one holds an error or a value, and the value itself
 * is empty when there was no text. A table of cases covers the format, and separate tests build
 * texts around the limits of 200 bytes a line and 8,000,000 bytes in all.
 */
#include "pricetables/price_table.h"
#include "pricetables/table_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using brokerly::pricetables::Cut;
using brokerly::pricetables::read_price_table;

namespace {

std::string block(char const* key, char const* updated, char const* count, std::string const& lines)
{
    return std::string("BrokerlyData[\"") + key + "\"] = { updated = " + updated + ", count = " + count + ", text = [==[\n"
        + lines + "\n]==] }\n";
}

std::string header_error(char const* id) { return std::string("unexpected price table header for ") + id; }
std::string market_error(char const* id) { return std::string("price table for ") + id + " names an unexpected market"; }
std::string timestamp_error(char const* id) { return std::string("price table for ") + id + " has a bad timestamp"; }
std::string size_error(char const* id) { return std::string("price table for ") + id + " is larger than 8 MB"; }
std::string characters_error(char const* id) { return std::string("price table for ") + id + " contains unexpected characters"; }

}

TEST(ReadPriceTable, ChecksHeaderAndLines)
{
    struct Case {
        char const* name;
        // With dots, as in eu.forever; an accepted header and its block hold the same id with
        // slashes, eu/forever.
        char const* id;
        std::string text;
        std::string block; // empty: error or nothing
        std::string error; // empty: a block, or nothing when block is empty too
    };
    // Each row sets either a block or an error. A carriage return is dropped only before a line
    // feed; elsewhere it is an unexpected character. Empty lines are neither counted nor joined,
    // so 1:2 and 3 among blanks give a count of 2 and the text 1:2;3.
    Case const cases[] = {
        // Accepted
        { "dotted id", "eu.forever", "BRK1|eu/forever|1700000000|x\n1:2\n3:4\n", block("eu/forever", "1700000000", "2", "1:2;3:4"), "" },
        { "more fields", "us", "BRK1|us|5|x|y|z\n12:3", block("us", "5", "1", "12:3"), "" },
        { "plus sign", "us", "BRK1|us|+1700000000|\n", block("us", "1700000000", "0", ""), "" },
        { "zero", "us", "BRK1|us|0|\n1:1\n", block("us", "0", "1", "1:1"), "" },
        { "leading zeros", "us", "BRK1|us|+0017|\n1:1\n", block("us", "17", "1", "1:1"), "" },
        { "largest time stamp", "us", "BRK1|us|18446744073709551615|\n1\n", block("us", "18446744073709551615", "1", "1"), "" },
        { "no data lines", "us", "BRK1|us|9|", block("us", "9", "0", ""), "" },
        { "empty lines anywhere", "us", "BRK1|us|9|\n\n1:2\n\n\n3\n\n", block("us", "9", "2", "1:2;3"), "" },
        { "CRLF", "us", "BRK1|us|9|\r\n1:2\r\n3:4\r\n", block("us", "9", "2", "1:2;3:4"), "" },
        { "hyphen and digits in key", "a-1.b2", "BRK1|a-1/b2|9|\n", block("a-1/b2", "9", "0", ""), "" },
        { "200-byte line", "us", "BRK1|us|9|\n" + std::string(200, '7'), block("us", "9", "1", std::string(200, '7')), "" },
        // Header
        { "three fields", "us", "BRK1|us|9\n1:2", "", header_error("us") },
        { "lower-case magic", "us", "brk1|us|9|\n1:2", "", header_error("us") },
        { "only a line feed", "us", "\n", "", header_error("us") },
        { "undotted key", "eu.forever", "BRK1|eu.forever|1700000000|x\n", "", market_error("eu.forever") },
        { "other market", "us", "BRK1|eu|9|\n", "", market_error("us") },
        { "upper-case id", "US", "BRK1|US|9|\n", "", market_error("US") },
        { "quote in id", "a\"b", "BRK1|a\"b|9|\n", "", market_error("a\"b") },
        { "empty time stamp", "us", "BRK1|us||\n", "", timestamp_error("us") },
        { "plus alone", "us", "BRK1|us|+|\n", "", timestamp_error("us") },
        { "minus", "us", "BRK1|us|-5|\n", "", timestamp_error("us") },
        { "two plus signs", "us", "BRK1|us|++5|\n", "", timestamp_error("us") },
        { "exponent", "us", "BRK1|us|17e8|\n", "", timestamp_error("us") },
        { "2^64", "us", "BRK1|us|18446744073709551616|\n", "", timestamp_error("us") },
        { "space", "us", "BRK1|us| 5|\n", "", timestamp_error("us") },
        // Data lines
        { "201-byte line", "us", "BRK1|us|9|\n" + std::string(201, '7'), "", characters_error("us") },
        { "comma", "us", "BRK1|us|9|\n123,45\n", "", characters_error("us") },
        { "minus in line", "us", "BRK1|us|9|\n-1:2\n", "", characters_error("us") },
        { "bracket", "us", "BRK1|us|9|\n1]==]\n", "", characters_error("us") },
        { "lone CR at the end", "us", "BRK1|us|9|\r\n1:2\r", "", characters_error("us") },
        { "CR inside", "us", "BRK1|us|9|\n1\r2\n", "", characters_error("us") },
        // The header decides before the size, the size before the lines.
        { "bad header on a large text", "us", "BRK2|us|9|\n" + std::string(8'000'000, '1'), "", header_error("us") },
        { "bad lines on a large text", "us", "BRK1|us|9|\n" + std::string(8'000'000, 'x'), "", size_error("us") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = read_price_table(c.id, c.text);
        if (!c.error.empty()) {
            EXPECT_ERROR(table, c.error);
            continue;
        }
        ASSERT_TRUE(table.has_value()) << table.error();
        // Guards the double dereference below: an empty value has no block to compare.
        ASSERT_TRUE(table->has_value());
        EXPECT_EQ((*table)->block, c.block);
    }
}

TEST(ReadPriceTable, LongLineAmongShortOnesAtEveryOffset)
{
    // Long tables are counted in blocks; the line at the limit must be found
    // wherever it falls in them.
    std::string const shorts = "1:2\n3:4\n\n5:6\n";
    // Each step moves the long line one byte further. A shift of 0 only adds an empty line, which
    // is why the count below differs.
    for (std::size_t shift = 0; shift < 101; ++shift) {
        SCOPED_TRACE(shift);
        std::string const before = "BRK1|us|9|\n" + shorts + std::string(shift, '8') + "\n";
        std::string const longest = std::string(200, '7');
        auto table = read_price_table("us", before + longest + "\n" + shorts + shorts);
        ASSERT_TRUE(table && *table);
        // Three short lines, the long one and six more short ones make 10; a shift above 0 adds
        // its line of eights, making 11.
        EXPECT_EQ((*table)->count, shift > 0 ? 11u : 10u);
        // One more digit makes 201 bytes, here ended by a line feed and next as the unterminated
        // end of the text.
        EXPECT_ERROR(read_price_table("us", before + longest + "7\n" + shorts), characters_error("us"));
        EXPECT_ERROR(read_price_table("us", before + shorts + longest + "7"), characters_error("us"));
    }
}

TEST(ReadPriceTable, EmptyTextIsNothing)
{
    // An empty text is a success with an empty value, not a header error.
    auto table = read_price_table("us", "");
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(table->has_value());
}

TEST(ReadPriceTable, CountsAndTimeStamp)
{
    auto table = read_price_table("us", "BRK1|us|+0017|x\n1:2\n\n3:4\n5\n");
    ASSERT_TRUE(table && *table);
    EXPECT_EQ((*table)->updated, 17u);
    EXPECT_EQ((*table)->count, 3u);
}

TEST(ReadPriceTable, SizeEdge)
{
    std::string const header = "BRK1|us|9|x\n";
    std::string lines;
    // Stops with at most 200 bytes left, so the filler line stays within the line limit. The
    // 12-byte header and 39,999 lines of 200 bytes make 7,999,812, which leaves 188.
    while (header.size() + lines.size() + 200 < 8'000'000)
        lines += std::string(199, '1') + "\n";
    std::string text = header + lines;
    text += std::string(8'000'000 - text.size(), '2');
    ASSERT_EQ(text.size(), 8'000'000u);
    auto table = read_price_table("us", text);
    ASSERT_TRUE(table.has_value()) << table.error();
    ASSERT_TRUE(table->has_value());

    // The last line grows only to 189 bytes, so nothing but the total size can cause the error.
    text += "3";
    EXPECT_ERROR(read_price_table("us", text), "price table for us is larger than 8 MB");
}

TEST(ReadPriceTable, CutTextFailsAsTheWholeTextWould)
{
    // A download stopped at its limit: the header is judged as usual, and a
    // good header leads to the size message whatever the lines hold.
    EXPECT_ERROR(read_price_table("us", "BRK1|us|9|\n1:2", Cut::Yes), "price table for us is larger than 8 MB");
    EXPECT_ERROR(read_price_table("us", "BRK1|us|9|\nxyz", Cut::Yes), "price table for us is larger than 8 MB");
    // A foreign market and, below, a negative time stamp are still reported for a cut text,
    // because both belong to the header.
    EXPECT_ERROR(read_price_table("us", "BRK1|eu|9|\n1:2", Cut::Yes), "price table for us names an unexpected market");
    EXPECT_ERROR(read_price_table("us", "BRK1|us|-9|\n1:2", Cut::Yes), "price table for us has a bad timestamp");
}
