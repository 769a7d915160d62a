/*
 * Kills a process that refreshes in a loop at varying moments and checks what is left on disk. The
 * parent first records the two data files that whole refreshes produce, then forks 40 children in
 * turn and, once each is dead, compares the data file, the kept table and its tag with the known
 * contents. The children share one home and game folder, so each starts from whatever the kill
 * before it left.
 */
#include "pricetables/pricetables_commands.h"
#include "support/standin.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace brokerly::test;
using brokerly::pricetables::refresh_price_tables;

namespace {

// A PvP table of about a megabyte, so that a kill often lands in the middle
// of writing it; `name` tells the two versions apart.
std::string pvp_table(std::string const& name)
{
    // Both versions are equally long, so only their content can tell them apart.
    std::string text = "BRP1|eu|1700000000|" + name + "\n";
    while (text.size() < 1'000'000)
        text += name + " Defg:1:2\n";
    return text;
}

json pvp_answer(std::string const& body, std::string const& tag)
{
    return { { "status", 200 }, { "headers", { { "ETag", tag } } }, { "body", body } };
}

}

TEST(RefreshCrash, AKilledRefreshLeavesWholeFilesAndATagOnlyBesideItsTable)
{
    TempHome home;
    TempDir game;
    auto s = StandIn::start();
    s->set_key("key-1", "secret-1");
    // The settings name only the SavedVariables file; the refresh finds the addon folder, and so
    // the data file, from that path.
    auto const retail = game.path() / "World of Warcraft" / "_retail_";
    auto const saved_variables = retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "Brokerly.lua";
    fs::create_directories(saved_variables.parent_path());
    write_file(saved_variables, "BrokerlyDB = {}\n");
    auto const addon = retail / "Interface" / "AddOns" / "Brokerly";
    fs::create_directories(addon);
    write_file(addon / "Brokerly.toc", "## Title: Brokerly\n");
    auto const data_file = addon / "Brokerly_Data.lua";
    fs::create_directories(home.config_dir());
    write_file(home.config_dir() / "settings.json",
        json { { "apiUrl", s->base_url() }, { "keyId", "key-1" }, { "secret", "secret-1" },
            { "savedVariablesPath", saved_variables.string() }, { "game", "forever" }, { "region", "eu" } }
            .dump());

    // Identical on every refresh, so the data files differ only in their PvP part.
    std::string table = "BRK1|eu/forever|1|x\n";
    while (table.size() < 2'000'000)
        table += "123:456:789\n";
    s->set_route("GET /v1/markets", { { "status", 200 }, { "body", R"({"markets":[{"id":"eu.forever","game":"forever"}]})" } });
    s->set_route("GET /v1/pricetable/eu.forever", { { "status", 200 }, { "body", table } });
    // Every refresh brings the other table: "Abc" with tag A, then "Bcd"
    // with tag B once A is kept, then A again.
    std::string const text_a = pvp_table("Abc"), text_b = pvp_table("Bcd");
    json answer = pvp_answer(text_a, "\"A\"");
    answer["if_none_match"] = { { "\"A\"", pvp_answer(text_b, "\"B\"") } };
    s->set_route("GET /v1/pvptable/eu", answer);

    auto const txt = home.config_dir() / "pvptable-eu.txt";
    auto const etag = home.config_dir() / "pvptable-eu.etag";
    ASSERT_TRUE(refresh_price_tables(std::nullopt, std::nullopt));
    // With nothing kept yet, the first refresh gets A; the second sends A's tag and gets B. Every
    // later data file must equal one of these two.
    std::string const data_a = read_file(data_file);
    ASSERT_TRUE(refresh_price_tables(std::nullopt, std::nullopt));
    std::string const data_b = read_file(data_file);
    ASSERT_NE(data_a, data_b);
    ASSERT_EQ(read_file(txt), text_b);

    // A fixed seed repeats the delays, though where in a refresh each kill lands still depends on
    // timing.
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> delay_us(0, 400'000);
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE(kill);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child stays in this loop until the kill, so it does not run on into the parent's
            // checks.
            for (;;)
                (void)refresh_price_tables(std::nullopt, std::nullopt);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can write no more, so the reads below see a settled state.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        std::string const data = read_file(data_file);
        EXPECT_TRUE(data == data_a || data == data_b) << "a torn data file of " << data.size() << " bytes";
        // The kept table is whole, and a tag stands only beside its own table.
        bool const has_text = fs::exists(txt);
        // A missing table reads as empty, which matches neither text, so a tag without a table
        // fails below.
        std::string const kept = has_text ? read_file(txt) : std::string();
        if (has_text) {
            EXPECT_TRUE(kept == text_a || kept == text_b) << "a torn cache of " << kept.size() << " bytes";
        }
        if (fs::exists(etag)) {
            std::string const tag = read_file(etag);
            EXPECT_TRUE((tag == "\"A\"" && kept == text_a) || (tag == "\"B\"" && kept == text_b)) << "tag " << tag;
        }
    }
    // The next refresh goes on from whatever the kills left.
    auto report = refresh_price_tables(std::nullopt, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_NE((*report)["pvp"], nullptr);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_FALSE(fs::exists(data_file.string() + ".tmp"));
}
