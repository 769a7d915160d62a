/*
 * Runs real watchers on real folders and checks how many reports reach the sink, what they carry
 * and when they come. A report is due only after the file has been left alone for a while, so the
 * tests note the time of the last change and compare it with the time each report arrived. The
 * first test runs its scenarios on parallel threads and reads the sinks after the watchers are
 * gone; the second destroys a watcher while a report is still due.
 */
#include "core/event_sink.h"
#include "gamefiles/scan_watcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using brokerly::gamefiles::ScanWatcher;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Received {
    std::string event;
    nlohmann::json payload;
    // Taken from the same steady clock as the times of the changes, so the two can be subtracted.
    Clock::time_point at;
};

// Keeps reports in order of arrival. The lock lets emit run on another thread than the one that
// asks for the list.
class RecordingSink final : public brokerly::EventSink {
public:
    void emit(std::string_view event, nlohmann::json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back({ std::string(event), payload, Clock::now() });
    }

    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
};

// One way of changing the SavedVariables folder, watched on its own.
struct Scenario {
    char const* name;
    bool file_exists_before;
    size_t events;
    // Must return only after its last write, because the delay of the report is measured from that
    // moment.
    std::function<void(fs::path const& folder)> change;
};

}

// The cases run side by side, each in a folder of its own, so that their
// quiet periods overlap.
TEST(ScanWatcher, ReportsEachWayOfSavingOnceAndNothingElse)
{
    Scenario const scenarios[] = {
        { "written in place several times", true, 1, [](fs::path const& folder) {
             // Five writes with four pauses of 150 ms span about 600 ms, too short for the file to
             // settle in between, so they must merge into one report.
             for (int i = 0; i < 5; ++i) {
                 if (i > 0)
                     std::this_thread::sleep_for(150ms);
                 write_file(folder / "Brokerly.lua", "BrokerlyDB = { n = " + std::to_string(i) + " }\n");
             }
         } },
        { "written to a temporary file and renamed over it", true, 1, [](fs::path const& folder) {
             write_file(folder / "Brokerly.lua.tmp", "BrokerlyDB = {}\n");
             fs::rename(folder / "Brokerly.lua.tmp", folder / "Brokerly.lua");
         } },
        { "deleted and created again", true, 1, [](fs::path const& folder) {
             fs::remove(folder / "Brokerly.lua");
             std::this_thread::sleep_for(100ms);
             write_file(folder / "Brokerly.lua", "BrokerlyDB = {}\n");
         } },
        { "first written after the watch began", false, 1, [](fs::path const& folder) {
             write_file(folder / "Brokerly.lua", "BrokerlyDB = {}\n");
         } },
        { "name written in capitals", false, 1, [](fs::path const& folder) {
             // The name is matched without regard to case, yet the report must still carry the
             // path the watcher was given, ending in Brokerly.lua.
             write_file(folder / "BROKERLY.LUA", "BrokerlyDB = {}\n");
         } },
        { "another addon's file", true, 0, [](fs::path const& folder) {
             write_file(folder / "Other.lua", "OtherDB = {}\n");
             write_file(folder / "Brokerly.lua.bak", "BrokerlyDB = {}\n");
         } },
        { "inside a sub-folder", true, 0, [](fs::path const& folder) {
             write_file(folder / "old/Brokerly.lua", "BrokerlyDB = {}\n");
             write_file(folder / "old/Brokerly.lua", "BrokerlyDB = { n = 1 }\n");
         } },
    };
    size_t const count = std::size(scenarios);

    TempDir dir;
    std::vector<fs::path> files;
    // Given its full size at once, because each watcher is handed a reference to its element.
    // Declared before the watchers, so it also outlives them when an assertion leaves the test
    // early.
    std::vector<RecordingSink> sinks(count);
    std::vector<std::unique_ptr<ScanWatcher>> watchers;
    for (size_t i = 0; i < count; ++i) {
        fs::path const folder = dir / ("case" + std::to_string(i)) / "_retail_/WTF/Account/A/SavedVariables";
        // The sub-folder exists before the watch starts, so creating it is not itself a change in
        // the watched folder.
        fs::create_directories(folder / "old");
        files.push_back(folder / "Brokerly.lua");
        if (scenarios[i].file_exists_before)
            write_file(files[i], "BrokerlyDB = {}\n");
        // Comes after the file is first written, so that this write is not one of the changes to
        // report.
        auto watcher = ScanWatcher::create(files[i].string(), folder, sinks[i]);
        ASSERT_TRUE(watcher.has_value()) << watcher.error();
        watchers.push_back(std::move(*watcher));
    }

    // Each thread writes only its own element, so no lock is needed.
    std::vector<Clock::time_point> last_change(count);
    {
        // The block ends by joining the threads, so each time is filled in before the latest is
        // looked up.
        std::vector<std::jthread> changes;
        for (size_t i = 0; i < count; ++i) {
            // The index is captured by value, since the loop moves on while the thread runs.
            changes.emplace_back([&, i] {
                scenarios[i].change(files[i].parent_path());
                last_change[i] = Clock::now();
            });
        }
    }

    // Enough for every report to fall due and for a second one to show up
    // if there were going to be one; the bounds below are loose on purpose.
    auto const latest = *std::max_element(last_change.begin(), last_change.end());
    std::this_thread::sleep_for(latest + 5500ms - Clock::now());
    // Destroying the watchers before the sinks are read means no report can arrive during the
    // checks.
    watchers.clear();

    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(scenarios[i].name);
        auto const received = sinks[i].received();
        ASSERT_EQ(received.size(), scenarios[i].events);
        for (auto const& r : received) {
            EXPECT_EQ(r.event, "scan-file-changed");
            EXPECT_EQ(r.payload, nlohmann::json(files[i].string()));
            // The lower bound catches a quiet period counted from the first change. For the five
            // writes, a report two seconds after the first would come about 1400 ms after the last
            // and fail.
            auto const delay = r.at - last_change[i];
            EXPECT_GE(delay, 1500ms) << "reported before the file had settled";
            EXPECT_LE(delay, 5500ms);
        }
    }
}

TEST(ScanWatcher, StopsAtOnceWithAChangePending)
{
    TempDir dir;
    fs::path const folder = dir / "_retail_/WTF/Account/A/SavedVariables";
    fs::create_directories(folder);
    RecordingSink sink;
    auto watcher = ScanWatcher::create((folder / "Brokerly.lua").string(), folder, sink);
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    write_file(folder / "Brokerly.lua", "BrokerlyDB = {}\n");
    // Time for the change to be noticed, but well short of the quiet period, so the report is
    // still pending.
    std::this_thread::sleep_for(200ms);

    auto const start = Clock::now();
    // Destroys the watcher. The time limit shows that this does not wait for the quiet period to
    // run out.
    watcher->reset();
    EXPECT_LT(Clock::now() - start, 1500ms);
    // Long enough for the dropped report to have fallen due, had it survived.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(sink.received().empty());
}
