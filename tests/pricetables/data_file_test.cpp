#include "pricetables/account_data.h"
#include "pricetables/data_file.h"
#include "pricetables/lua_dump.h"
#include "pricetables/price_table.h"
#include "pricetables/pvp_table.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace brokerly::pricetables;
using brokerly::test::lua_dump;
using brokerly::test::read_file;
using brokerly::test::TempDir;
using brokerly::test::write_file;

namespace {

std::string const fixed_lines = "-- Written by Brokerly sync. Do not edit: it is replaced on every refresh.\n"
                                "BrokerlyData = BrokerlyData or {}\n";

}

TEST(DataFile, FixedLinesAlone)
{
    TempDir dir;
    DataBuffer buffer;
    ASSERT_TRUE(write_data_file(dir / "Brokerly_Data.lua", buffer));
    auto const text = read_file(dir / "Brokerly_Data.lua");
    EXPECT_EQ(text, fixed_lines);
    EXPECT_EQ(text.size(), 109u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Brokerly_Data.lua.tmp"));
    EXPECT_EQ(lua_dump(dir / "Brokerly_Data.lua"), "BrokerlyData = {}\n");
}

TEST(DataFile, ContributionLine)
{
    struct Case {
        char const* name;
        Contribution contribution;
        char const* tail;
    };
    Case const cases[] = {
        { "all zero", {}, "quests = 0 }\n" },
        { "rank null", { 1, 2, 3, 4, 5, 6, std::nullopt, 340 }, "quests = 6 }\n" },
        { "rank 0", { 1, 2, 3, 4, 5, 6, 0, 340 }, "quests = 6 }\n" },
        { "no contributors", { 1, 2, 3, 4, 5, 6, 3, 0 }, "quests = 6 }\n" },
        { "ranked", { 1, 2, 3, 4, 5, 6, 12, 340 }, "quests = 6, rank = 12, contributors = 340 }\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const line = contribution_line(c.contribution);
        EXPECT_EQ(line.rfind("BrokerlyData.contribution = { at = ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(c.tail)) << line;
    }
    EXPECT_EQ(contribution_line({ 1, 2, 3, 4, 5, 6, 12, 340 }),
        "BrokerlyData.contribution = { at = 1, days = 2, scans = 3, listings = 4, sources = 5, quests = 6, rank = 12, "
        "contributors = 340 }\n");
}

TEST(DataFile, WatchLineSortsAndFiltersIds)
{
    WatchAnswer answer;
    answer.linked = true;
    answer.saved_at = 99;
    answer.items = { 7, 3, 7, 0, 100'000'000, 99'999'999, 1 };
    answer.dropped = { 2 };
    EXPECT_EQ(watch_line(answer),
        "BrokerlyData.watch = { at = 0, savedAt = 99, items = { [1] = 1, [3] = 1, [7] = 1, [99999999] = 1 }, "
        "dropped = { [2] = 1 } }\n");
    EXPECT_EQ(watch_line(WatchAnswer { true, 5, 6, {}, {} }),
        "BrokerlyData.watch = { at = 5, savedAt = 6, items = {  }, dropped = {  } }\n");
}

TEST(DataFile, LuaReadsWhatWeWrite)
{
    TempDir dir;
    DataBuffer buffer;
    auto market = read_price_table("eu.forever", "BRK1|eu/forever|+0017|x\n1:2\n3:4\n");
    auto empty_market = read_price_table("us.classic-era", "BRK1|us/classic-era|5|x\n");
    auto pvp = read_pvp_table("eu", "BRP1|eu|1700000000|x\nAbc Defg:1:2\n\xC3\x89owyn Argent:3:45\n");
    ASSERT_TRUE(market && *market && empty_market && *empty_market && pvp && *pvp);
    buffer.append((*market)->block);
    buffer.append((*empty_market)->block);
    buffer.append((*pvp)->block);
    buffer.append(contribution_line({ 1, 2, 3, 4, 5, 6, 12, 340 }));
    buffer.append(watch_line(WatchAnswer { true, 0, 99, { 7, 3, 7 }, {} }));
    auto const target = dir / "Brokerly_Data.lua";
    ASSERT_TRUE(write_data_file(target, buffer));

    EXPECT_EQ(read_file(target),
        fixed_lines
            + "BrokerlyData[\"eu/forever\"] = { updated = 17, count = 2, text = [==[\n1:2;3:4\n]==] }\n"
              "BrokerlyData[\"us/classic-era\"] = { updated = 5, count = 0, text = [==[\n\n]==] }\n"
              "BrokerlyData.pvp = { region = \"eu\", updated = 1700000000, count = 2, text = [==[\n"
              ";Abc Defg:1:2;\xC3\x89owyn Argent:3:45;\n]==] }\n"
              "BrokerlyData.contribution = { at = 1, days = 2, scans = 3, listings = 4, sources = 5, quests = 6, "
              "rank = 12, contributors = 340 }\n"
              "BrokerlyData.watch = { at = 0, savedAt = 99, items = { [3] = 1, [7] = 1 }, dropped = {  } }\n");

    EXPECT_EQ(lua_dump(target),
        "BrokerlyData[\"contribution\"][\"at\"] = 1\n"
        "BrokerlyData[\"contribution\"][\"contributors\"] = 340\n"
        "BrokerlyData[\"contribution\"][\"days\"] = 2\n"
        "BrokerlyData[\"contribution\"][\"listings\"] = 4\n"
        "BrokerlyData[\"contribution\"][\"quests\"] = 6\n"
        "BrokerlyData[\"contribution\"][\"rank\"] = 12\n"
        "BrokerlyData[\"contribution\"][\"scans\"] = 3\n"
        "BrokerlyData[\"contribution\"][\"sources\"] = 5\n"
        "BrokerlyData[\"eu/forever\"][\"count\"] = 2\n"
        "BrokerlyData[\"eu/forever\"][\"text\"] = \"1:2;3:4\\n\"\n"
        "BrokerlyData[\"eu/forever\"][\"updated\"] = 17\n"
        "BrokerlyData[\"pvp\"][\"count\"] = 2\n"
        "BrokerlyData[\"pvp\"][\"region\"] = \"eu\"\n"
        "BrokerlyData[\"pvp\"][\"text\"] = \";Abc Defg:1:2;\xC3\x89owyn Argent:3:45;\\n\"\n"
        "BrokerlyData[\"pvp\"][\"updated\"] = 1700000000\n"
        "BrokerlyData[\"us/classic-era\"][\"count\"] = 0\n"
        "BrokerlyData[\"us/classic-era\"][\"text\"] = \"\\n\"\n"
        "BrokerlyData[\"us/classic-era\"][\"updated\"] = 5\n"
        "BrokerlyData[\"watch\"][\"at\"] = 0\n"
        "BrokerlyData[\"watch\"][\"dropped\"] = {}\n"
        "BrokerlyData[\"watch\"][\"items\"][3] = 1\n"
        "BrokerlyData[\"watch\"][\"items\"][7] = 1\n"
        "BrokerlyData[\"watch\"][\"savedAt\"] = 99\n");
}

TEST(DataFile, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    auto const target = dir / "Brokerly_Data.lua";
    write_file(target, "old");
    // A folder in the temporary file's place makes the write fail before the rename.
    std::filesystem::create_directories(dir / "Brokerly_Data.lua.tmp" / "x");
    DataBuffer buffer;
    EXPECT_FALSE(write_data_file(target, buffer).has_value());
    EXPECT_EQ(read_file(target), "old");
}

TEST(AccountDocuments, ReadsContribution)
{
    struct Case {
        char const* text;
        char const* json; // empty: unreadable
    };
    Case const cases[] = {
        { "{}", R"({"at":0,"days":0,"scans":0,"listings":0,"sources":0,"quests":0,"rank":null,"contributors":0})" },
        { R"({"rank":3,"contributors":40,"days":7,"extra":"x"})",
            R"({"at":0,"days":7,"scans":0,"listings":0,"sources":0,"quests":0,"rank":3,"contributors":40})" },
        { R"({"rank":null})", R"({"at":0,"days":0,"scans":0,"listings":0,"sources":0,"quests":0,"rank":null,"contributors":0})" },
        { "[1,2,3,4,5,6,7,8]", R"({"at":1,"days":2,"scans":3,"listings":4,"sources":5,"quests":6,"rank":7,"contributors":8})" },
        { "[1,2]", R"({"at":1,"days":2,"scans":0,"listings":0,"sources":0,"quests":0,"rank":null,"contributors":0})" },
        { R"({"days":null})", "" },
        { R"({"days":-1})", "" },
        { R"({"days":1.5})", "" },
        { R"({"days":"1"})", "" },
        { R"({"days":1,"days":2})", "" },
        { R"({} x)", "" },
        { "[1,2,3,4,5,6,7,8,9]", "" },
        { "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto contribution = read_contribution(c.text);
        if (!*c.json) {
            EXPECT_FALSE(contribution.has_value());
            continue;
        }
        ASSERT_TRUE(contribution.has_value()) << contribution.error();
        EXPECT_EQ(to_json(*contribution).dump(), c.json);
    }
}

TEST(AccountDocuments, ReadsWatchAnswer)
{
    struct Case {
        char const* text;
        char const* summary; // empty: unreadable
        char const* line;    // empty: no line (not linked)
    };
    Case const cases[] = {
        { R"({"linked":false,"items":[{"id":5}]})", R"({"linked":false,"at":0,"savedAt":0,"items":1})", "" },
        { R"({"linked":true,"savedAt":99,"items":[{"id":7},{"id":3},{"id":7},{"id":0},{"id":100000000}],"dropped":[2]})",
            R"({"linked":true,"at":0,"savedAt":99,"items":5})",
            "BrokerlyData.watch = { at = 0, savedAt = 99, items = { [3] = 1, [7] = 1 }, dropped = { [2] = 1 } }\n" },
        { R"({"linked":true,"items":[{},{"id":4},[6]]})", R"({"linked":true,"at":0,"savedAt":0,"items":3})",
            "BrokerlyData.watch = { at = 0, savedAt = 0, items = { [4] = 1, [6] = 1 }, dropped = {  } }\n" },
        { R"([true,1,2,[],[]])", R"({"linked":true,"at":1,"savedAt":2,"items":0})",
            "BrokerlyData.watch = { at = 1, savedAt = 2, items = {  }, dropped = {  } }\n" },
        { R"({})", R"({"linked":false,"at":0,"savedAt":0,"items":0})", "" },
        { R"({"items":null})", "", "" },
        { R"({"linked":1})", "", "" },
        { R"({"items":[{"id":"5"}]})", "", "" },
        { R"({"dropped":[-2]})", "", "" },
        { R"({"linked":true,"linked":true})", "", "" },
        { R"({"linked":true}{})", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = read_watch_answer(c.text);
        if (!*c.summary) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(watch_summary(*answer).dump(), c.summary);
        if (*c.line)
            EXPECT_EQ(watch_line(*answer), c.line);
        else
            EXPECT_FALSE(answer->linked);
    }
}
