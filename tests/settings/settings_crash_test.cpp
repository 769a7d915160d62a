/*
 * Kills and races writers of the settings file to check that a reader finds one whole record. The
 * first test forks a child that rewrites the file without end, kills it at a random moment and
 * loads what is left. The second runs two writer threads against a reading loop. Both rely on a
 * record whose long text matches its key id, so a mix of two records shows up as a mismatch.
 */
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace st = brokerly::settings;
using brokerly::test::TempHome;

namespace {

st::Settings record(char const* key_id, char filler)
{
    st::Settings settings;
    settings.api_url = "https://a.example";
    settings.key_id = key_id;
    // Large enough that a kill often lands in the middle of a write.
    settings.saved_variables_path = std::string(64 * 1024, filler);
    settings.game = "forever";
    settings.region = "us";
    return settings;
}

}

TEST(SettingsCrash, AKilledWriterLeavesTheOldOrTheNewRecord)
{
    TempHome home;
    ASSERT_TRUE(st::write_settings(record("brk_old", 'o')));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> writes_before(0, 1);
    std::uniform_int_distribution<int> delay_us(0, 15000);
    int leftovers = 0;
    int replaced = 0;
    // The fixed seed repeats the sequence of delays, but where a kill lands still depends on
    // scheduling.
    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE(kill);
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            // The child starts with the new record and alternates from there. The loop has no
            // exit, so the child cannot return into the test runner; SIGKILL is what ends it.
            for (bool old = false;; old = !old) {
                (void)st::write_settings(old ? record("brk_old", 'o') : record("brk_new", 'n'));
                // One byte per finished write is how the parent counts progress.
                [[maybe_unused]] auto n = ::write(done[1], "w", 1);
            }
        }
        ::close(done[1]);
        // Let a few writes finish, then strike at a random moment of the next.
        char byte;
        // With a drawn 0 nothing is read, so the kill may land before or inside the first write;
        // with 1 the parent first waits for one finished write.
        for (int i = writes_before(random); i > 0 && ::read(done[0], &byte, 1) == 1;)
            --i;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child first makes sure that it is gone before the file is loaded.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(done[0]);

        auto loaded = st::load_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        replaced += loaded->key_id == "brk_new";
        if (loaded->key_id == "brk_old")
            EXPECT_EQ(loaded->saved_variables_path, std::string(64 * 1024, 'o'));
        else if (loaded->key_id == "brk_new")
            EXPECT_EQ(loaded->saved_variables_path, std::string(64 * 1024, 'n'));
        else
            ADD_FAILURE() << "unexpected key id " << loaded->key_id;
        // Counted but not asserted, since whether a kill leaves the file is a matter of chance.
        leftovers += fs::exists(home.config_dir() / "settings.json.tmp");
    }
    // The next write clears whatever temporary file a kill left.
    ASSERT_TRUE(st::write_settings(record("brk_after", 'a')));
    EXPECT_FALSE(fs::exists(home.config_dir() / "settings.json.tmp"));
    EXPECT_EQ(st::load_settings()->key_id, "brk_after");
    std::cout << "of 50 kills, " << replaced << " found the new record and " << leftovers << " left a temporary file\n";
}

TEST(SettingsCrash, WritersOfOneProcessTakeTurns)
{
    TempHome home;
    ASSERT_TRUE(st::write_settings(record("brk_old", 'o')));
    // Two threads saving at once, as a save and a pairing approval may: each
    // write must succeed and leave a whole record, never the other's
    // half-written temporary file.
    auto writer = [](char const* key_id, char filler, int& failures) {
        for (int i = 0; i < 40; ++i) {
            if (!st::write_settings(record(key_id, filler)))
                ++failures;
        }
    };
    int failures_a = 0, failures_b = 0;
    std::thread a(writer, "brk_aaa", 'a', std::ref(failures_a));
    std::thread b(writer, "brk_bbb", 'b', std::ref(failures_b));
    // No ASSERT stands between here and the joins: an early return would destroy running threads
    // and end the whole program.
    int torn = 0;
    for (int i = 0; i < 200; ++i) {
        auto loaded = st::load_settings();
        if (!loaded) {
            ++torn;
            continue;
        }
        // Any other key id is held to the seed record, which the first loads may still see.
        char const filler = loaded->key_id == "brk_aaa" ? 'a' : loaded->key_id == "brk_bbb" ? 'b'
                                                                                            : 'o';
        torn += loaded->saved_variables_path != std::string(64 * 1024, filler);
    }
    a.join();
    b.join();
    // The joins above make these plain counters readable here; each was written by one thread.
    EXPECT_EQ(failures_a + failures_b, 0);
    EXPECT_EQ(torn, 0);
    auto last = st::load_settings();
    ASSERT_TRUE(last) << last.error();
    EXPECT_FALSE(fs::exists(home.config_dir() / "settings.json.tmp"));
}
