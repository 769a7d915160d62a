/*
 * Checks that changes in a watched folder are held back until they settle and then arrive as one
 * batch, and that unwatchable folders are reported at once. The callback and the test share
 * `batches` under a mutex, with a condition variable to signal arrival.
 */
#include "platform/file_watcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using brokerly::platform::FileWatcher;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using namespace std::chrono_literals;

TEST(FileWatcher, DeliversPathsThatSettleTogetherAsOneBatch)
{
    TempDir dir;
    std::mutex mutex;
    std::condition_variable arrived;
    // Declared before the watcher, as are the mutex and the condition, so they outlive it and the
    // callback's references stay valid.
    std::vector<std::vector<fs::path>> batches;
    // Written well within the grace the watcher allows for paths to fall due
    // together.
    auto watcher = FileWatcher::create(2s, [&](FileWatcher::Batch batch) {
        ASSERT_TRUE(batch.has_value()) << batch.error();
        std::lock_guard lock(mutex);
        batches.push_back(*batch);
        arrived.notify_all();
    });
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    ASSERT_TRUE(watcher->watch_folder(dir.path()).has_value());

    write_file(dir / "a.lua", "1");
    write_file(dir / "b.lua", "1");
    // A second write to the same file must not list it twice in the batch.
    write_file(dir / "a.lua", "2");
    {
        // The inner scope releases the lock before the sleep, so a further batch could still be
        // stored.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !batches.empty(); }));
    }
    // Leaves time for an unwanted second batch, which would make the comparison fail.
    std::this_thread::sleep_for(1500ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(batches, (std::vector<std::vector<fs::path>> { { dir / "a.lua", dir / "b.lua" } }));
}

TEST(FileWatcher, FailsOnAFolderItCannotWatch)
{
    TempDir dir;
    write_file(dir / "file", "");
    // Creating a watcher involves no folder yet, so both errors come from watch_folder.
    auto watcher = FileWatcher::create(500ms, [](FileWatcher::Batch) {});
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    EXPECT_ERROR(watcher->watch_folder(dir / "missing"), "No such file or directory (os error 2)");
    EXPECT_ERROR(watcher->watch_folder(dir / "file"), "Not a directory (os error 20)");
}
