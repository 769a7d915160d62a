#include "core/event_sink.h"
#include "gamefiles/scan_watcher.h"
#include "platform/file_watcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using brokerly::gamefiles::ScanWatcher;
using brokerly::platform::FileWatcher;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using Clock = std::chrono::steady_clock;
using Paths = std::vector<fs::path>;
using namespace std::chrono_literals;

namespace {

// The batches a watcher delivers, with a wait for the next one.
class Batches {
public:
    FileWatcher::Handler handler()
    {
        return [this](FileWatcher::Batch batch) {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(std::move(batch));
            m_arrived.notify_all();
        };
    }

    bool wait_for(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, limit, [&] { return m_batches.size() >= count; });
    }

    std::vector<FileWatcher::Batch> taken()
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<FileWatcher::Batch> m_batches;
};

class CountingSink final : public brokerly::EventSink {
public:
    void emit(std::string_view event, nlohmann::json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ std::string(event), payload.get<std::string>(), Clock::now() });
    }

    struct Event {
        std::string name;
        std::string payload;
        Clock::time_point at;
    };

    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

bool contains(Paths const& paths, fs::path const& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}

TEST(WindowsFileWatcher, ABurstOfSavesGivesOneEventAfterTheQuietTime)
{
    TempDir dir;
    fs::path const file = dir.path() / "Brokerly.lua";
    write_file(file, "old");
    CountingSink sink;
    auto watcher = ScanWatcher::create("the watched path", dir.path(), sink);
    ASSERT_TRUE(watcher.has_value()) << watcher.error();

    Clock::time_point last_write;
    for (int i = 0; i < 20; ++i) {
        write_file(file, "BrokerlyDB = { n = " + std::to_string(i) + " }\n");
        last_write = Clock::now();
        std::this_thread::sleep_for(25ms);
    }
    // Another addon's file in the same folder is no reason for an event.
    write_file(dir.path() / "Other.lua", "x");
    std::this_thread::sleep_for(4s);

    auto const events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scan-file-changed");
    EXPECT_EQ(events[0].payload, "the watched path");
    EXPECT_GE(events[0].at - last_write, std::chrono::milliseconds(1900));
}

TEST(WindowsFileWatcher, ReportsAFileReplacedByRenameAndNothingInSubFolders)
{
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    write_file(dir.path() / "Brokerly.lua", "old");
    Batches batches;
    auto watcher = FileWatcher::create(300ms, batches.handler());
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    ASSERT_TRUE(watcher->watch_folder(dir.path()).has_value());

    // The way many programs save: write a new file, then rename it over
    // the old one.
    write_file(dir.path() / "Brokerly.lua.tmp", "new");
    ASSERT_TRUE(::MoveFileExW((dir.path() / "Brokerly.lua.tmp").c_str(), (dir.path() / "Brokerly.lua").c_str(), MOVEFILE_REPLACE_EXISTING));
    write_file(dir.path() / "sub" / "Brokerly.lua", "deeper");

    ASSERT_TRUE(batches.wait_for(1, 5s));
    std::this_thread::sleep_for(600ms);
    Paths reported;
    for (auto const& batch : batches.taken()) {
        ASSERT_TRUE(batch.has_value()) << batch.error();
        reported.insert(reported.end(), batch->begin(), batch->end());
    }
    EXPECT_TRUE(contains(reported, dir.path() / "Brokerly.lua"));
    EXPECT_FALSE(contains(reported, dir.path() / "sub" / "Brokerly.lua"));
    // Each path once: all fell due together.
    EXPECT_EQ(batches.taken().size(), 1u);
}

TEST(WindowsFileWatcher, WatchesSeveralFoldersAndStopsPromptly)
{
    TempDir first;
    TempDir second;
    Batches batches;
    auto watcher = FileWatcher::create(200ms, batches.handler());
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    ASSERT_TRUE(watcher->watch_folder(first.path()).has_value());
    ASSERT_TRUE(watcher->watch_folder(second.path()).has_value());

    write_file(first.path() / "a.lua", "1");
    write_file(second.path() / "b.lua", "1");
    ASSERT_TRUE(batches.wait_for(1, 5s));
    std::this_thread::sleep_for(400ms);
    Paths reported;
    for (auto const& batch : batches.taken())
        reported.insert(reported.end(), batch->begin(), batch->end());
    EXPECT_TRUE(contains(reported, first.path() / "a.lua"));
    EXPECT_TRUE(contains(reported, second.path() / "b.lua"));

    // A change still settling when the watcher goes is never delivered.
    size_t const before = batches.taken().size();
    write_file(first.path() / "late.lua", "1");
    auto const start = Clock::now();
    *watcher = std::move(*FileWatcher::create(200ms, [](FileWatcher::Batch) {}));
    EXPECT_LT(Clock::now() - start, 1s);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(batches.taken().size(), before);
}

TEST(WindowsFileWatcher, FailsClearlyOnAFolderItCannotWatch)
{
    TempDir dir;
    write_file(dir.path() / "file", "");
    auto watcher = FileWatcher::create(200ms, [](FileWatcher::Batch) {});
    ASSERT_TRUE(watcher.has_value()) << watcher.error();

    auto const missing = watcher->watch_folder(dir.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
    auto const file = watcher->watch_folder(dir.path() / "file");
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().ends_with(")")) << file.error();

    // The watcher still works after refusing them.
    EXPECT_TRUE(watcher->watch_folder(dir.path()).has_value());
}

TEST(WindowsFileWatcher, TakesAFolderFromItsOwnHandler)
{
    TempDir first;
    TempDir second;
    Batches batches;
    std::optional<FileWatcher> watcher;
    std::optional<brokerly::Result<brokerly::Done>> added;
    auto created = FileWatcher::create(200ms, [&, record = batches.handler()](FileWatcher::Batch batch) {
        if (!added)
            added = watcher->watch_folder(second.path());
        record(std::move(batch));
    });
    ASSERT_TRUE(created.has_value()) << created.error();
    watcher.emplace(std::move(*created));
    ASSERT_TRUE(watcher->watch_folder(first.path()).has_value());

    write_file(first.path() / "a.lua", "1");
    ASSERT_TRUE(batches.wait_for(1, 5s));
    ASSERT_TRUE(added.has_value() && added->has_value());
    write_file(second.path() / "b.lua", "1");
    ASSERT_TRUE(batches.wait_for(2, 5s));
    EXPECT_EQ(*batches.taken()[1], Paths { second.path() / "b.lua" });
}

TEST(WindowsFileWatcher, TellsOfChangesLostWhileItWasBusy)
{
    TempDir dir;
    std::mutex gate;
    std::unique_lock held(gate);
    Batches batches;
    auto watcher = FileWatcher::create(100ms, [&, record = batches.handler()](FileWatcher::Batch batch) {
        // The first batch waits until the folder has had far more changes
        // than one read can hold.
        std::lock_guard wait(gate);
        record(std::move(batch));
    });
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    ASSERT_TRUE(watcher->watch_folder(dir.path()).has_value());

    write_file(dir.path() / "first.lua", "1");
    std::this_thread::sleep_for(500ms);
    std::string const long_name(120, 'n');
    for (int i = 0; i < 600; ++i)
        write_file(dir.path() / (long_name + std::to_string(i)), "1");
    held.unlock();

    ASSERT_TRUE(batches.wait_for(2, 10s));
    std::this_thread::sleep_for(1s);
    size_t lost = 0;
    for (auto const& batch : batches.taken()) {
        if (!batch)
            ++lost;
    }
    for (auto const& batch : batches.taken()) {
        if (!batch) {
            EXPECT_EQ(batch.error(), "file change events were lost: the event queue overflowed");
        }
    }
    EXPECT_GT(lost, 0u) << batches.taken().size() << " batches";

    // And it goes on watching.
    size_t const before = batches.taken().size();
    write_file(dir.path() / "after.lua", "1");
    ASSERT_TRUE(batches.wait_for(before + 1, 5s));
    auto const last = batches.taken().back();
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(*last, Paths { dir.path() / "after.lua" });
}
