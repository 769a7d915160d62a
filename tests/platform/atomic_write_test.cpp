/*
 * Checks that atomic_write either replaces the target completely or leaves it as it was, and that
 * it removes its temporary file in both cases. The content goes to a temporary file beside the
 * target, which is then renamed over it. The tests make one step after another fail, by a
 * read-only folder, an undeletable leftover and a target that cannot be replaced, and look at the
 * system's error and at what is left on disk.
 */
#include "platform/atomic_write.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using brokerly::test::read_file;
using brokerly::test::TempDir;
using brokerly::test::write_file;

TEST(AtomicWrite, NamesTheTemporaryFile)
{
    struct Case {
        char const* target;
        char const* extension;
        char const* temporary;
    };
    // The given extension replaces the last one of the target, so callers pass "json.tmp" to get
    // settings.json.tmp. With "x", two.dots.txt becomes two.dots.x. A name that merely begins with
    // a dot has no extension, so .hidden gets one added.
    Case const cases[] = {
        { "/a/settings.json", "json.tmp", "/a/settings.json.tmp" },
        { "/a/Brokerly_Data.lua", "lua.tmp", "/a/Brokerly_Data.lua.tmp" },
        { "/a/noext", "tmp", "/a/noext.tmp" },
        { "/a/.hidden", "tmp", "/a/.hidden.tmp" },
        { "/a/two.dots.txt", "x", "/a/two.dots.x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(brokerly::temporary_path(c.target, c.extension), c.temporary);
    }
}

TEST(AtomicWrite, ReplacesExistingFileAndDeletesALeftover)
{
    TempDir dir;
    write_file(dir / "settings.json", "old");
    write_file(dir / "settings.json.tmp", "leftover");
    ASSERT_TRUE(brokerly::atomic_write(dir / "settings.json", "json.tmp", "new"));
    EXPECT_EQ(read_file(dir / "settings.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(AtomicWrite, RefusedWithoutWriteAccessKeepsTheOldFile)
{
    TempDir dir;
    fs::path const folder = dir / "locked";
    fs::create_directory(folder);
    write_file(folder / "settings.json", "old");
    // Opens the outer folder for others to enter; otherwise the unprivileged child could be
    // stopped there and never reach the folder under test.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    if (::geteuid() != 0) {
        // Without write permission on the folder no temporary file can be created in it, though
        // the old file stays readable for the check.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_ERROR(brokerly::atomic_write(folder / "settings.json", "json.tmp", "new"), "Permission denied (os error 13)");
        EXPECT_EQ(read_file(folder / "settings.json"), "old");
        return;
    }

    // Root writes anywhere, so the write is tried by an unprivileged user
    // in a child process; the folder stays root's own and read-only to it.
    passwd const* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to drop to";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    // Assertions made in the child would be lost with its copy of memory, so it sends its result
    // as text through the pipe. It leaves by _exit, which runs no destructors and does not return
    // to the test runner.
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string answer;
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            answer = "setuid failed";
        } else {
            auto written = brokerly::atomic_write(folder / "settings.json", "json.tmp", "new");
            answer = written ? "written" : written.error();
        }
        [[maybe_unused]] auto n = ::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[256];
    // Ends when read returns 0, which happens only after every write end is closed. That is why
    // the parent closed its own copy before reading.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Failing to change user says nothing about the write, so the test is skipped rather than
    // failed.
    if (answer == "setuid failed")
        GTEST_SKIP() << "could not drop to the user \"nobody\" in a child process";
    EXPECT_EQ(answer, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(folder / "settings.json"), "old");
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
}

TEST(AtomicWrite, ALeftoverTheWriterCannotDeleteEndsTheWrite)
{
    TempDir dir;
    // A folder in the temporary file's place cannot be unlinked.
    fs::create_directory(dir / "settings.json.tmp");
    write_file(dir / "settings.json", "old");
    EXPECT_ERROR(brokerly::atomic_write(dir / "settings.json", "json.tmp", "new"), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / "settings.json"), "old");
}

TEST(AtomicWrite, CreatesAMissingTargetAndLeavesNothingElse)
{
    TempDir dir;
    ASSERT_TRUE(brokerly::atomic_write(dir / "Brokerly_Data.lua", "lua.tmp", std::string(100000, 'x')));
    EXPECT_EQ(read_file(dir / "Brokerly_Data.lua"), std::string(100000, 'x'));
    // Counts every entry in the folder, so a leftover under any name would be noticed, not just
    // one under the expected temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, AFailedRenameTakesItsTemporaryFileWithIt)
{
    TempDir dir;
    // A non-empty folder in the target's place: the rename fails after the
    // whole temporary file was written.
    fs::create_directories(dir / "Brokerly_Data.lua" / "inside");
    EXPECT_ERROR(brokerly::atomic_write(dir / "Brokerly_Data.lua", "lua.tmp", std::string(100000, 'x')), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(dir / "Brokerly_Data.lua.tmp"));
}
