#include "pricetables/gzip_data.h"
#include "pricetables/lua_dump.h"
#include "pricetables/pricetables_commands.h"
#include "support/headless_host.h"
#include "support/standin.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace brokerly::test;
using brokerly::pricetables::refresh_price_tables;

namespace {

std::string const fixed_lines = "-- Written by Brokerly sync. Do not edit: it is replaced on every refresh.\n"
                                "BrokerlyData = BrokerlyData or {}\n";

json answer(int status, std::string const& body) { return { { "status", status }, { "body", body } }; }

// A game installation with the addon, a user home and the stand-in
// service, with settings.json pointing at all three.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = StandIn::start();
        s->set_key("key-1", "secret-1");
        auto const retail = game.path() / "World of Warcraft" / "_retail_";
        saved_variables = retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "Brokerly.lua";
        fs::create_directories(saved_variables.parent_path());
        write_file(saved_variables, "BrokerlyDB = {}\n");
        auto const addon = retail / "Interface" / "AddOns" / "Brokerly";
        fs::create_directories(addon);
        write_file(addon / "Brokerly.toc", "## Title: Brokerly\n");
        data_file = addon / "Brokerly_Data.lua";
        settings = {
            { "apiUrl", s->base_url() },
            { "keyId", "key-1" },
            { "secret", "secret-1" },
            { "savedVariablesPath", saved_variables.string() },
            { "game", "forever" },
            { "region", "eu" },
            { "autoUpload", false },
        };
        save_settings();
    }

    void save_settings()
    {
        fs::create_directories(home.config_dir());
        write_file(home.config_dir() / "settings.json", settings.dump());
    }

    void set_markets(json const& list) { s->set_route("GET /v1/markets", answer(200, json { { "markets", list } }.dump())); }
    void set_table(std::string const& id, std::string const& body) { s->set_route("GET /v1/pricetable/" + id, answer(200, body)); }

    std::vector<std::string> request_lines() const
    {
        std::vector<std::string> lines;
        for (auto const& r : s->requests())
            lines.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return lines;
    }

    auto refresh(std::optional<std::string> watch = std::nullopt, std::optional<std::string> region = std::nullopt)
    {
        return refresh_price_tables(watch, region);
    }

    fs::path cache_file(std::string const& name) const { return home.config_dir() / name; }

    TempHome home;
    TempDir game;
    std::unique_ptr<StandIn> s;
    fs::path saved_variables;
    fs::path data_file;
    json settings;
};

std::string table_file(TempDir const& dir, std::string const& name, std::string const& bytes)
{
    write_file(dir / name, bytes);
    return (dir / name).string();
}

}

TEST_F(Refresh, WritesOnlyTheFixedLinesWhenThereIsNothing)
{
    settings["game"] = "classic-era";
    settings["keyId"] = "";
    save_settings();
    set_markets(json::array());
    auto report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->dump(),
        R"({"path":)" + json(data_file.string()).dump()
            + R"(,"markets":0,"items":0,"newest":0,"contribution":null,"watch":null,"pvp":null,"pvpError":null})");
    EXPECT_EQ(read_file(data_file), fixed_lines);
    EXPECT_EQ(lua_dump(data_file), "BrokerlyData = {}\n");
    EXPECT_FALSE(fs::exists(data_file.string() + ".tmp"));
}

TEST_F(Refresh, WritesMarketsOfTheGameInListOrder)
{
    settings["region"] = "kr"; // no PvP table
    save_settings();
    set_markets(json::array({
        { { "id", "eu.forever" }, { "game", "forever" } },
        { { "id", "eu.classic-era" }, { "game", "classic-era" } },
        json::array({ "us.forever", "forever" }), // the array form of a market
        { { "id", "us.empty" }, { "game", "forever" } },
        { { "id", "us.nodata" }, { "game", "forever" } },
    }));
    set_table("eu.forever", "BRK1|eu/forever|100|x\r\n1:2\r\n3:4\r\n");
    set_table("us.forever", "BRK1|us/forever|+0050|x\n5:6\n");
    set_table("us.empty", "");
    set_table("us.nodata", "BRK1|us/nodata|200|x\n\n");
    auto report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["markets"], 3);
    EXPECT_EQ((*report)["items"], 3);
    EXPECT_EQ((*report)["newest"], 100); // the table stamped 200 has no data line
    EXPECT_EQ((*report)["pvp"], nullptr);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_EQ(request_lines(), (std::vector<std::string> { "GET /v1/markets", "GET /v1/pricetable/eu.forever", "GET /v1/pricetable/us.forever", "GET /v1/pricetable/us.empty", "GET /v1/pricetable/us.nodata", "POST /v1/upload/stats" }));
    auto const text = read_file(data_file);
    EXPECT_EQ(text.substr(0, fixed_lines.size()), fixed_lines);
    EXPECT_NE(text.find("BrokerlyData[\"eu/forever\"] = { updated = 100, count = 2, text = [==[\n1:2;3:4\n]==] }\n"
                        "BrokerlyData[\"us/forever\"] = { updated = 50, count = 1, text = [==[\n5:6\n]==] }\n"
                        "BrokerlyData[\"us/nodata\"] = { updated = 200, count = 0, text = [==[\n\n]==] }\n"),
        std::string::npos)
        << text;
    auto const dump = lua_dump(data_file);
    EXPECT_NE(dump.find("BrokerlyData[\"eu/forever\"][\"text\"] = \"1:2;3:4\\n\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("BrokerlyData[\"us/nodata\"][\"count\"] = 0\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("us/empty"), std::string::npos);
}

TEST_F(Refresh, ClassicEraDownloadsOnlyItsMarketsAndNoPvpTable)
{
    settings["game"] = "classic-era";
    save_settings();
    set_markets(json::array({
        { { "id", "eu.forever" }, { "game", "forever" } },
        { { "id", "eu.classic-era" }, { "game", "classic-era" } },
    }));
    set_table("eu.classic-era", "BRK1|eu/classic-era|7|x\n1:1\n");
    auto report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["markets"], 1);
    EXPECT_EQ((*report)["pvp"], nullptr);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_EQ(request_lines(), (std::vector<std::string> { "GET /v1/markets", "GET /v1/pricetable/eu.classic-era", "POST /v1/upload/stats" }));
}

TEST_F(Refresh, BaseAddressLosesTrailingSlashes)
{
    settings["apiUrl"] = s->base_url() + "/api//";
    settings["region"] = "kr";
    save_settings();
    s->set_route("GET /api/v1/markets", answer(200, R"({"markets":[{"id":"us.forever","game":"forever"}]})"));
    s->set_route("GET /api/v1/pricetable/us.forever", answer(200, "BRK1|us/forever|1|x\n1:1\n"));
    auto report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    auto const lines = request_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET /api/v1/markets");
    EXPECT_EQ(lines[1], "GET /api/v1/pricetable/us.forever");
}

TEST_F(Refresh, RefusesPlainAddressesBeforeAnyRequest)
{
    for (std::string const url : { "HTTPS://127.0.0.1:1", "http://127.0.0.1:1", "https:/", " https://127.0.0.1:1" }) {
        SCOPED_TRACE(url);
        settings["apiUrl"] = url;
        save_settings();
        EXPECT_ERROR(refresh(), "refusing to download over a non-https API address");
    }
    EXPECT_TRUE(s->requests().empty());
    EXPECT_FALSE(fs::exists(data_file));
}

TEST_F(Refresh, PathAndAddonChecksComeFirst)
{
    settings["savedVariablesPath"] = "";
    save_settings();
    EXPECT_ERROR(refresh(), "set the SavedVariables path first");
    EXPECT_ERROR(brokerly::pricetables::price_table_path(), "set the SavedVariables path first");

    settings["savedVariablesPath"] = saved_variables.string();
    save_settings();
    auto path = brokerly::pricetables::price_table_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, data_file.string());
    EXPECT_FALSE(fs::exists(data_file));

    fs::remove(data_file.parent_path() / "Brokerly.toc");
    EXPECT_ERROR(refresh(), "the Brokerly addon is not installed at " + data_file.parent_path().string());
    EXPECT_TRUE(s->requests().empty());
}

TEST_F(Refresh, AFailedTableLeavesTheDataFileAlone)
{
    write_file(data_file, "old content");
    set_markets(json::array({
        { { "id", "us.forever" }, { "game", "forever" } },
        { { "id", "eu.forever" }, { "game", "forever" } },
    }));
    set_table("us.forever", "BRK1|us/forever|1|x\n1:1\n");
    // eu.forever has no route: the stand-in answers 404.
    auto const url = s->base_url() + "/v1/pricetable/eu.forever";
    EXPECT_ERROR(refresh(), "HTTP status 404 for " + url);
    EXPECT_EQ(read_file(data_file), "old content");

    set_table("eu.forever", "BRK1|eu.forever|1|x\n1:1\n");
    EXPECT_ERROR(refresh(), "price table for eu.forever names an unexpected market");
    EXPECT_EQ(read_file(data_file), "old content");

    s->set_route("GET /v1/markets", answer(200, R"({"market":[]})"));
    auto report = refresh();
    ASSERT_FALSE(report.has_value());
    EXPECT_NE(report.error().find("markets"), std::string::npos) << report.error();

    s->set_route("GET /v1/markets", answer(200, R"({"markets":[]} [])"));
    EXPECT_FALSE(refresh().has_value());
    s->set_route("GET /v1/markets", answer(500, R"({"markets":[]})"));
    EXPECT_ERROR(refresh(), "HTTP status 500 for " + s->base_url() + "/v1/markets");
    EXPECT_EQ(read_file(data_file), "old content");
}

TEST_F(Refresh, MarketListIsBoundedAndMustEndWhereItSays)
{
    write_file(data_file, "old content");
    auto const url = s->base_url() + "/v1/markets";
    // An endless list stops being read at 4 MB.
    s->set_route("GET /v1/markets", { { "status", 200 }, { "stream_bytes", 64 * 1024 * 1024 } });
    EXPECT_ERROR(refresh(), "the market list from " + url + " is larger than 4 MB");
    // A list whose end only the closed connection marks may be cut short.
    s->set_route("GET /v1/markets", { { "status", 200 }, { "stream_bytes", 13 }, { "fill", R"({"markets":[]})" } });
    auto unframed = refresh();
    ASSERT_FALSE(unframed.has_value());
    EXPECT_TRUE(unframed.error().starts_with("could not read the reply body from " + url + ": ")) << unframed.error();
    EXPECT_EQ(read_file(data_file), "old content");
}

TEST_F(Refresh, FailuresSayWhatHappened)
{
    write_file(data_file, "old content");
    auto const url = s->base_url() + "/v1/markets";
    struct Case {
        char const* name;
        json answer;
        std::string error;
    };
    Case const cases[] = {
        { "redirect", { { "status", 301 }, { "headers", { { "Location", "/elsewhere" } } }, { "body", "" } },
            "HTTP status 301 for " + url + ": the service sent a redirect, which is not followed" },
        { "header of 1 MiB", { { "status", 200 }, { "headers", { { "X-Big", std::string(1024 * 1024, 'h') } } }, { "body", "{}" } },
            "the reply's headers are larger than the client accepts" },
        { "many headers", { { "status", 200 }, { "headers", json::array({ json::array({ "X-A", std::string(40'000, 'a') }), json::array({ "X-B", std::string(40'000, 'b') }) }) }, { "body", "{}" } },
            "the reply's headers are larger than the client accepts" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        s->set_route("GET /v1/markets", c.answer);
        EXPECT_ERROR(refresh(), c.error);
    }
    EXPECT_EQ(read_file(data_file), "old content");
}

TEST_F(Refresh, LongMarketListReservesNothingUpFront)
{
    // Ten thousand markets of this game: room for all of them at 8 MB each
    // would be 80 GB.
    json list = json::array();
    for (int i = 0; i < 10'000; ++i)
        list.push_back({ { "id", "m" + std::to_string(i) }, { "game", "forever" } });
    set_markets(list);
    set_table("m0", "BRK1|m0|1|x\n1:1\n");
    // m1 has no route: the stand-in answers 404, which ends the refresh.
    EXPECT_ERROR(refresh(), "HTTP status 404 for " + s->base_url() + "/v1/pricetable/m1");
    EXPECT_EQ(s->requests_to("/v1/pricetable/m0").size(), 1u);
}

TEST_F(Refresh, MarketIdsThatLeaveTheTableAddressAreRefusedBeforeAnyRequest)
{
    write_file(data_file, "old content");
    for (std::string const id : { "../../v1/markets", "us.forever?x=1", "us/../markets", "./us", "us forever", "US.forever", "us.forever#top", "%2e%2e" }) {
        SCOPED_TRACE(id);
        s->clear_routes();
        set_markets(json::array({
            { { "id", "us.forever" }, { "game", "forever" } },
            { { "id", id }, { "game", "forever" } },
        }));
        set_table("us.forever", "BRK1|us/forever|1|x\n1:1\n");
        EXPECT_ERROR(refresh(), "price table for " + id + " names an unexpected market");
        EXPECT_TRUE(s->requests_to("/v1/pricetable/us.forever").empty());
    }
    EXPECT_EQ(read_file(data_file), "old content");
    // Markets of other games are not asked for, so their ids do not matter.
    s->clear_routes();
    set_markets(json::array({ { { "id", "../x" }, { "game", "classic-era" } } }));
    EXPECT_TRUE(refresh().has_value());
}

TEST_F(Refresh, ALeftoverTemporaryDataFileIsRemovedEvenWhenTheRefreshFails)
{
    write_file(data_file.string() + ".tmp", std::string(100000, 'x'));
    // No market list: the stand-in answers 404.
    EXPECT_FALSE(refresh().has_value());
    EXPECT_FALSE(fs::exists(data_file.string() + ".tmp"));
}

TEST_F(Refresh, TableSizeEdgeOverTheWire)
{
    settings["region"] = "kr";
    save_settings();
    TempDir files;
    std::string text = "BRK1|us/forever|1|x\n";
    while (text.size() + 200 < 8'000'000)
        text += std::string(199, '1') + "\n";
    text += std::string(8'000'000 - text.size(), '2');
    set_markets(json::array({ { { "id", "us.forever" }, { "game", "forever" } } }));
    s->set_route("GET /v1/pricetable/us.forever", { { "status", 200 }, { "body_file", table_file(files, "full", text) } });
    auto report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["markets"], 1);

    // One byte more, and far more: the same message, and the download stops.
    write_file(data_file, "old content");
    s->set_route("GET /v1/pricetable/us.forever", { { "status", 200 }, { "body_file", table_file(files, "over", text + "3") } });
    EXPECT_ERROR(refresh(), "price table for us.forever is larger than 8 MB");
    s->set_route("GET /v1/pricetable/us.forever", { { "status", 200 }, { "body_file", table_file(files, "huge", text + std::string(20'000'000, '4')) } });
    EXPECT_ERROR(refresh(), "price table for us.forever is larger than 8 MB");
    s->set_route("GET /v1/pricetable/us.forever", { { "status", 200 }, { "body_file", table_file(files, "badhead", "BRK1|us/forever|x|\n" + std::string(9'000'000, '4')) } });
    EXPECT_ERROR(refresh(), "price table for us.forever has a bad timestamp");
    EXPECT_EQ(read_file(data_file), "old content");
}

TEST_F(Refresh, GoesThroughTheCommandBridge)
{
    settings["region"] = "kr";
    save_settings();
    set_markets(json::array());
    HeadlessHost host;
    auto report = host.call("refresh_price_tables", { { "watch", nullptr }, { "region", nullptr } });
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["path"], data_file.string());
    auto path = host.call("price_table_path", json::object());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, data_file.string());
}

// PvP table

namespace {

std::string const pvp_text = "BRP1|eu|1700000000|x\nAbc Defg:1:2\nA B:1:2\n\xC3\x89owyn Argent:3:45\n";
std::string const pvp_line = ";Abc Defg:1:2;\xC3\x89owyn Argent:3:45;";

json pvp_answer(int status, std::string const& body, json headers = json::array())
{
    return { { "status", status }, { "headers", headers }, { "body", body } };
}

}

class RefreshPvp : public Refresh {
protected:
    void SetUp() override
    {
        Refresh::SetUp();
        set_markets(json::array());
    }
    std::optional<std::string> pvp_request_tag()
    {
        auto const pvp = s->requests_to("/v1/pvptable/eu");
        EXPECT_FALSE(pvp.empty());
        if (pvp.empty())
            return std::nullopt;
        EXPECT_EQ(header_of(pvp.back(), "accept-encoding"), "gzip");
        return header_of(pvp.back(), "if-none-match");
    }
};

TEST_F(RefreshPvp, FreshTableThenNotModifiedThenFallBack)
{
    s->set_route("GET /v1/pvptable/eu", pvp_answer(200, pvp_text, json::array({ json::array({ "ETag", "W/\"abc\"" }) })));
    auto report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], 2);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_EQ(pvp_request_tag(), std::nullopt);
    EXPECT_EQ(read_file(cache_file("pvptable-eu.txt")), pvp_text);
    EXPECT_EQ(read_file(cache_file("pvptable-eu.etag")), "W/\"abc\"");
    std::string const block = "BrokerlyData.pvp = { region = \"eu\", updated = 1700000000, count = 2, text = [==[\n" + pvp_line + "\n]==] }\n";
    EXPECT_NE(read_file(data_file).find(block), std::string::npos);
    auto const dump = lua_dump(data_file);
    EXPECT_NE(dump.find("BrokerlyData[\"pvp\"][\"text\"] = \"" + pvp_line + "\\n\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("BrokerlyData[\"pvp\"][\"region\"] = \"eu\"\n"), std::string::npos) << dump;

    // Unchanged: the kept table serves.
    s->set_route("GET /v1/pvptable/eu", { { "status", 500 }, { "if_none_match", { { "W/\"abc\"", { { "status", 304 } } } } } });
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], 2);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_EQ(pvp_request_tag(), "W/\"abc\"");
    EXPECT_NE(read_file(data_file).find(block), std::string::npos);

    // The service fails: the kept table serves, with the reason.
    s->set_route("GET /v1/pvptable/eu", pvp_answer(503, "busy"));
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], 2);
    EXPECT_EQ((*report)["pvpError"], "HTTP 503");

    // A fresh table without accepted entries: no block, no message, the cache stays.
    s->set_route("GET /v1/pvptable/eu", pvp_answer(200, "BRP1|eu|1800000000|x\nA B:1:2\n", json::array({ json::array({ "ETag", "\"new\"" }) })));
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], nullptr);
    EXPECT_EQ((*report)["pvpError"], nullptr);
    EXPECT_EQ(read_file(cache_file("pvptable-eu.txt")), pvp_text);
    EXPECT_EQ(read_file(cache_file("pvptable-eu.etag")), "W/\"abc\"");
    EXPECT_EQ(read_file(data_file).find("BrokerlyData.pvp"), std::string::npos);

    // A bad header falls back on the kept table.
    s->set_route("GET /v1/pvptable/eu", pvp_answer(200, "BRP1|us|1800000000|x\nAbc Defg:1:2\n"));
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], 2);
    EXPECT_EQ((*report)["pvpError"], "unexpected PvP table header");

    // The kept table is gone: no conditional request, and a 304 finds nothing.
    fs::remove(cache_file("pvptable-eu.txt"));
    s->set_route("GET /v1/pvptable/eu", { { "status", 304 } });
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(pvp_request_tag(), std::nullopt);
    EXPECT_EQ((*report)["pvp"], nullptr);
    EXPECT_EQ((*report)["pvpError"], "the kept table no longer reads");

    // Unreachable service, nothing kept.
    s->set_route("GET /v1/pvptable/eu", { { "drop", true } });
    report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], nullptr);
    EXPECT_TRUE((*report)["pvpError"].get<std::string>().starts_with("download failed: ")) << (*report)["pvpError"];
}

TEST_F(RefreshPvp, TableWithoutTagDropsTheOldTag)
{
    // The old tag belongs to another table: kept beside the new one, it
    // would have the service answer 304 for a table the cache does not hold.
    write_file(cache_file("pvptable-eu.etag"), "\"old\"");
    s->set_route("GET /v1/pvptable/eu", pvp_answer(200, pvp_text));
    auto report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(pvp_request_tag(), std::nullopt); // a tag without a kept table is not sent
    EXPECT_EQ(read_file(cache_file("pvptable-eu.txt")), pvp_text);
    EXPECT_FALSE(fs::exists(cache_file("pvptable-eu.etag")));
    EXPECT_FALSE(fs::exists(cache_file("pvptable-eu.txt.tmp")));
}

TEST_F(RefreshPvp, ContentEncoding)
{
    TempDir files;
    struct Case {
        char const* name;
        char const* encoding;
        std::string body;
        json pvp;
        json error;
    };
    std::string const big = "BRP1|eu|1700000000|x\n" + std::string(8'100'000, 'a') + "\n";
    Case const cases[] = {
        { "gzip", "gzip", gzip_data(pvp_text), 2, nullptr },
        { "upper case", "GZIP", gzip_data(pvp_text), 2, nullptr },
        { "x-gzip is not gzip", "x-gzip", gzip_data(pvp_text), nullptr, "the table is not text" },
        { "identity", "identity", pvp_text, 2, nullptr },
        { "broken gzip", "gzip", gzip_data(pvp_text).substr(0, 20), nullptr, "the table did not inflate" },
        { "not UTF-8 inside", "gzip", gzip_data("BRP1|eu|1|x\nAb\xFF Cd:1:2\n"), nullptr, "the table did not inflate" },
        { "not UTF-8", "", "BRP1|eu|1|x\nAb\xFF Cd:1:2\n", nullptr, "the table is not text" },
        { "oversized after inflating", "gzip", gzip_data(big), nullptr, "PvP table is too large" },
        { "oversized plain", "", big, nullptr, "PvP table is too large" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cache_file("pvptable-eu.txt"));
        json headers = json::array();
        if (*c.encoding)
            headers.push_back(json::array({ "Content-Encoding", c.encoding }));
        s->set_route("GET /v1/pvptable/eu", { { "status", 200 }, { "headers", headers }, { "body_file", table_file(files, "body", c.body) } });
        auto report = refresh(std::nullopt, "eu");
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ((*report)["pvp"], c.pvp);
        EXPECT_EQ((*report)["pvpError"], c.error);
    }

    // An oversized table with a kept one: the kept block is written.
    write_file(cache_file("pvptable-eu.txt"), pvp_text);
    s->set_route("GET /v1/pvptable/eu", { { "status", 200 }, { "headers", json::array({ json::array({ "Content-Encoding", "gzip" }) }) }, { "body_file", table_file(files, "body", gzip_data(big)) } });
    auto report = refresh(std::nullopt, "eu");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["pvp"], 2);
    EXPECT_EQ((*report)["pvpError"], "PvP table is too large");
    EXPECT_EQ(read_file(cache_file("pvptable-eu.txt")), pvp_text);
}

TEST_F(RefreshPvp, RegionChoice)
{
    struct Case {
        char const* setting;
        std::optional<std::string> argument;
        char const* requested; // empty: no PvP request
    };
    Case const cases[] = {
        { "eu", std::nullopt, "eu" },
        { "kr", "us", "us" },
        { "eu", "EU", "eu" },
        { "kr", "EU", "" },
        { "kr", std::nullopt, "" },
        { "EU", std::nullopt, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.argument.value_or("null"));
        settings["region"] = c.setting;
        save_settings();
        auto const before = s->requests().size();
        auto report = refresh(std::nullopt, c.argument);
        ASSERT_TRUE(report.has_value()) << report.error();
        std::vector<std::string> pvp;
        auto const all = s->requests();
        for (auto i = before; i < all.size(); ++i) {
            if (all[i]["path"].get<std::string>().starts_with("/v1/pvptable/"))
                pvp.push_back(all[i]["path"]);
        }
        if (*c.requested) {
            EXPECT_EQ(pvp, std::vector<std::string> { std::string("/v1/pvptable/") + c.requested });
            EXPECT_EQ((*report)["pvpError"], "HTTP 404");
        } else {
            EXPECT_TRUE(pvp.empty());
            EXPECT_EQ((*report)["pvpError"], nullptr);
        }
        EXPECT_EQ((*report)["pvp"], nullptr);
    }
}

// Contribution and watch list

class RefreshAccount : public Refresh {
protected:
    void SetUp() override
    {
        Refresh::SetUp();
        settings["region"] = "kr";
        save_settings();
        set_markets(json::array());
    }
    std::string data_line(char const* start)
    {
        auto const text = read_file(data_file);
        auto const at = text.find(start);
        if (at == std::string::npos)
            return "";
        return text.substr(at, text.find('\n', at) + 1 - at);
    }
};

TEST_F(RefreshAccount, Contribution)
{
    struct Case {
        json answer;
        char const* line; // empty: none
        nlohmann::ordered_json report;
    };
    Case const cases[] = {
        { answer(200, "{}"), "BrokerlyData.contribution = { at = 0, days = 0, scans = 0, listings = 0, sources = 0, quests = 0 }\n",
            nlohmann::ordered_json::parse(R"({"at":0,"days":0,"scans":0,"listings":0,"sources":0,"quests":0,"rank":null,"contributors":0})") },
        { answer(200, R"({"rank":3,"contributors":0})"), "BrokerlyData.contribution = { at = 0, days = 0, scans = 0, listings = 0, sources = 0, quests = 0 }\n",
            nlohmann::ordered_json::parse(R"({"at":0,"days":0,"scans":0,"listings":0,"sources":0,"quests":0,"rank":3,"contributors":0})") },
        { answer(200, R"({"at":9,"days":7,"scans":1,"listings":2,"sources":3,"quests":4,"rank":3,"contributors":40})"),
            "BrokerlyData.contribution = { at = 9, days = 7, scans = 1, listings = 2, sources = 3, quests = 4, rank = 3, contributors = 40 }\n",
            nlohmann::ordered_json::parse(R"({"at":9,"days":7,"scans":1,"listings":2,"sources":3,"quests":4,"rank":3,"contributors":40})") },
        { answer(201, "{}"), "", nullptr },
        { answer(401, "{}"), "", nullptr },
        { answer(200, R"({"days":"7"})"), "", nullptr },
        { answer(200, R"({"days":7,"days":7})"), "", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        s->set_route("POST /v1/upload/stats", c.answer);
        auto report = refresh();
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(data_line("BrokerlyData.contribution"), c.line);
        EXPECT_EQ((*report)["contribution"].dump(), c.report.dump());
        EXPECT_EQ(lua_dump(data_file).find("error"), std::string::npos);
    }
    auto const stats = s->requests_to("/v1/upload/stats");
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(body_of(stats.back()), R"({"stats":true})");
    EXPECT_EQ(stats.back()["verified"], true) << stats.back()["verify_error"];
}

TEST_F(RefreshAccount, ContributionFailuresAreSilent)
{
    settings["keyId"] = "";
    save_settings();
    auto report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["contribution"], nullptr);
    EXPECT_TRUE(s->requests_to("/v1/upload/stats").empty());

    settings["keyId"] = "key-1";
    save_settings();
    s->set_route("POST /v1/upload/stats", { { "drop", true } });
    report = refresh();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["contribution"], nullptr);
}

TEST_F(RefreshAccount, WatchList)
{
    std::string const document = R"({"since":0,"savedAt":5,"items":[{"id":3}],"removed":[],"game":"forever"})";
    struct Case {
        char const* name;
        std::optional<std::string> watch;
        json answer;
        char const* line; // empty: none
        nlohmann::ordered_json summary;
        char const* lua; // a line of the Lua dump, or empty
    };
    Case const cases[] = {
        { "not linked", document, answer(200, R"({"linked":false,"items":[{"id":5}]})"), "",
            nlohmann::ordered_json::parse(R"({"linked":false,"at":0,"savedAt":0,"items":1})"), "" },
        { "linked", document,
            answer(200, R"({"linked":true,"savedAt":99,"items":[{"id":7},{"id":3},{"id":7},{"id":0},{"id":100000000},{}],"dropped":[2]})"),
            "BrokerlyData.watch = { at = 0, savedAt = 99, items = { [3] = 1, [7] = 1 }, dropped = { [2] = 1 } }\n",
            nlohmann::ordered_json::parse(R"({"linked":true,"at":0,"savedAt":99,"items":6})"),
            "BrokerlyData[\"watch\"][\"items\"][7] = 1\n" },
        { "linked and empty", document, answer(200, R"({"linked":true,"at":4})"),
            "BrokerlyData.watch = { at = 4, savedAt = 0, items = {  }, dropped = {  } }\n",
            nlohmann::ordered_json::parse(R"({"linked":true,"at":4,"savedAt":0,"items":0})"),
            "BrokerlyData[\"watch\"][\"dropped\"] = {}\nBrokerlyData[\"watch\"][\"items\"] = {}\n" },
        { "items null", document, answer(200, R"({"linked":true,"items":null})"), "", nullptr, "" },
        { "status 202", document, answer(202, R"({"linked":true})"), "", nullptr, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        s->set_route("POST /v1/upload/watch", c.answer);
        auto report = refresh(c.watch);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(data_line("BrokerlyData.watch"), c.line);
        EXPECT_EQ((*report)["watch"].dump(), c.summary.dump());
        auto const sent = s->requests_to("/v1/upload/watch");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(body_of(sent.back()), document);
        EXPECT_EQ(sent.back()["verified"], true) << sent.back()["verify_error"];
        auto const dump = lua_dump(data_file);
        if (*c.lua)
            EXPECT_NE(dump.find(c.lua), std::string::npos) << dump;
        else
            EXPECT_EQ(dump.find("[\"watch\"]"), std::string::npos) << dump;
    }

    s->set_route("POST /v1/upload/watch", answer(200, R"({"linked":true,"items":[{"id":3}],"dropped":[8,8,1]})"));
    ASSERT_TRUE(refresh(document).has_value());
    auto const linked = lua_dump(data_file);
    EXPECT_NE(linked.find("BrokerlyData[\"watch\"][\"items\"][3] = 1\n"), std::string::npos) << linked;
    EXPECT_NE(linked.find("BrokerlyData[\"watch\"][\"dropped\"][1] = 1\nBrokerlyData[\"watch\"][\"dropped\"][8] = 1\n"), std::string::npos) << linked;

    // No document: no exchange.
    auto const before = s->requests_to("/v1/upload/watch").size();
    for (auto const& watch : { std::optional<std::string>(), std::optional<std::string>("") }) {
        auto report = refresh(watch);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ((*report)["watch"], nullptr);
        EXPECT_EQ(data_line("BrokerlyData.watch"), "");
    }
    EXPECT_EQ(s->requests_to("/v1/upload/watch").size(), before);
}
