/*
 * Drives the watch and read commands through a headless host, the way a caller of the bridge
 * would, with JSON arguments and answers. The long test is one sequence on one host: the watch
 * moves from the first installation to the second and is finally torn down with the state, and the
 * event count runs on from step to step, so the order of its steps matters. The short test reads a
 * file back through the same bridge.
 */
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using brokerly::test::HeadlessHost;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Also writes the file, so the folder to watch exists before watch_file is called.
fs::path installation_file(TempDir const& dir, char const* installation)
{
    fs::path const file = dir / installation / "_retail_/WTF/Account/ACC1/SavedVariables/Brokerly.lua";
    write_file(file, "BrokerlyDB = {}\n");
    return file;
}

nlohmann::json path_argument(fs::path const& file)
{
    // The doubled braces make a JSON object with one member, path.
    return { { "path", file.string() } };
}

}

TEST(WatchFile, SendsOneEventPerSettledSaveOfTheWatchedInstallation)
{
    TempDir dir;
    fs::path const first = installation_file(dir, "first");
    fs::path const second = installation_file(dir, "second");
    fs::create_directories(dir / "third/_retail_/WTF/Account/ACC1");
    fs::create_symlink(first, dir / "third/_retail_/WTF/Account/ACC1/Brokerly.lua");

    HeadlessHost host;
    std::vector<Clock::time_point> arrivals;
    host.on_event = [&](brokerly::test::Event const&) { arrivals.push_back(Clock::now()); };
    auto const count = [&] { return host.events().size(); };

    // A burst of writes gives one event, about two seconds after the last.
    auto answer = host.call("watch_file", path_argument(first));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(200ms);
        write_file(first, "BrokerlyDB = { n = " + std::to_string(i) + " }\n");
    }
    auto const last_write = Clock::now();
    // The 15 seconds are only a limit for slow machines; the bounds below judge the actual delay.
    ASSERT_TRUE(host.pump_until([&] { return count() >= 1; }, 15s));
    EXPECT_GE(arrivals[0] - last_write, 1500ms);
    EXPECT_LE(arrivals[0] - last_write, 6s);

    // Refused watches leave the running one in place; a second installation
    // replaces it.
    EXPECT_ERROR(host.call("watch_file", path_argument(dir / "missing/WTF/Account/A/SavedVariables/Brokerly.lua")),
        "directory does not exist: " + (dir / "missing/WTF/Account/A/SavedVariables").string());
    // The link leads to a well-shaped path, but the shape is judged by the path as given, which
    // lacks SavedVariables.
    EXPECT_ERROR(host.call("watch_file", path_argument(dir / "third/_retail_/WTF/Account/ACC1/Brokerly.lua")),
        "expected a path ending in WTF/Account/<account>/SavedVariables/Brokerly.lua");
    // A second event after this write proves that the two refusals did not end the first watch.
    write_file(first, "BrokerlyDB = { n = 10 }\n");
    ASSERT_TRUE(host.pump_until([&] { return count() >= 2; }, 15s));

    answer = host.call("watch_file", path_argument(second));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Both installations are written, but only the second is still watched, so the count may rise
    // by one only.
    write_file(first, "BrokerlyDB = { n = 11 }\n");
    write_file(second, "BrokerlyDB = { n = 1 }\n");
    ASSERT_TRUE(host.pump_until([&] { return count() >= 3; }, 15s));
    // The condition never holds, so this pumps for the full three seconds, longer than the quiet
    // period, to let a surplus event show up.
    host.pump_until([] { return false; }, 3s);

    auto const events = host.events();
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].name, "scan-file-changed");
        // Events 0 and 1 come from the first installation, event 2 from the second.
        EXPECT_EQ(events[i].payload, nlohmann::json((i < 2 ? first : second).string()));
    }

    // Dropping the state at exit stops the watcher with a change pending.
    write_file(second, "BrokerlyDB = { n = 2 }\n");
    auto const start = Clock::now();
    host.drop_state();
    EXPECT_LT(Clock::now() - start, 1500ms);
    // Outlasts the quiet period of the write above, so a report that survived the teardown would
    // be counted.
    host.pump_until([] { return false; }, 2500ms);
    EXPECT_EQ(host.events().size(), 3u);
}

TEST(ReadScanFile, AnswersTheTextThroughTheBridge)
{
    TempDir dir;
    fs::path const file = installation_file(dir, "wow");
    write_file(file, "\xEF\xBB\xBF"
                     "BrokerlyDB = {\r\n}\r\n");
    HeadlessHost host;
    auto const answer = host.call("read_scan_file", path_argument(file));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The byte-order mark and the CRLF line ends must also survive the passage through JSON.
    EXPECT_EQ(*answer, "\xEF\xBB\xBF"
                       "BrokerlyDB = {\r\n}\r\n");
}
