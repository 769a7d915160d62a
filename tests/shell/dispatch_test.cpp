#include "shell/command_table.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using brokerly::test::HeadlessHost;

TEST(CommandTable, HoldsTheEighteenCommandsOnce)
{
    char const* const names[] = { "get_settings", "save_settings", "detect_saved_variables", "read_scan_file", "watch_file",
        "open_site_url", "price_table_path", "check_key", "upload_scan", "upload_observations", "upload_ledger",
        "upload_sightings", "upload_pvp_points", "refresh_price_tables", "check_for_update", "pair_start", "pair_poll",
        "pair_cancel" };
    ASSERT_EQ(brokerly::shell::command_table().size(), std::size(names));
    for (auto const* name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(brokerly::shell::find_command(name), nullptr);
    }
}

TEST(Dispatch, RefusesBeforeAnyCommandRuns)
{
    struct Case {
        char const* name;
        char const* command;
        nlohmann::json args;
        char const* error;
    };
    Case const cases[] = {
        { "unknown name", "launch_rockets", nlohmann::json::object(), "unknown command `launch_rockets`" },
        { "name in capitals", "GET_SETTINGS", nlohmann::json::object(), "unknown command `GET_SETTINGS`" },
        { "a letter missing", "get_setting", nlohmann::json::object(), "unknown command `get_setting`" },
        { "missing argument", "read_scan_file", nlohmann::json::object(), "invalid argument `path` for command `read_scan_file`: missing" },
        { "ill-typed argument", "read_scan_file", { { "path", 5 } }, "invalid argument `path` for command `read_scan_file`: expected a string" },
        { "ill-typed task argument", "upload_scan", { { "body", nullptr } }, "invalid argument `body` for command `upload_scan`: expected a string" },
        { "ill-typed optional argument", "refresh_price_tables", { { "watch", 1 } }, "invalid argument `watch` for command `refresh_price_tables`: expected a string or null" },
        { "object argument", "save_settings", { { "settings", "x" } }, "invalid argument `settings` for command `save_settings`: expected an object" },
        { "arguments not an object", "get_settings", nlohmann::json::array(), "invalid arguments for command `get_settings`: expected an object" },
    };
    brokerly::test::TempHome home;
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(host.call(c.command, c.args), c.error);
    }
}
