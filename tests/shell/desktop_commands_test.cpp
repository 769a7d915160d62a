/*
 * Covers the desktop commands for notices and autostart, the text of the autostart entry and the
 * program's start options. The commands are called through a host without a window and act on a
 * temporary home, where the entry file itself is the state: enabling writes it, disabling removes
 * it and asking looks for it. Since the path in the entry passes through two layers of quoting,
 * its text is compared with literals and also handed to the desktop's own launcher.
 */
#include "platform/autostart.h"
#include "shell/start_options.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using brokerly::test::HeadlessHost;
using brokerly::test::TempHome;

namespace {

// On Linux this link names the executable of the current process, here the test program. That is
// the path the autostart command is expected to write.
std::string running_program()
{
    return fs::read_symlink("/proc/self/exe").string();
}

}

TEST(DesktopCommands, RefuseBadArguments)
{
    // An absent argument and one of the wrong type get different messages, and null counts as the
    // wrong type, not as absent. The kinds are compared with their case, so "Key-Refused" is
    // refused like an unknown one.
    struct Case {
        char const* command;
        nlohmann::json args;
        char const* error;
    } const cases[] = {
        { "set_autostart", nlohmann::json::object(), "invalid argument `enabled` for command `set_autostart`: missing" },
        { "set_autostart", { { "enabled", "true" } }, "invalid argument `enabled` for command `set_autostart`: expected a boolean" },
        { "set_autostart", { { "enabled", nullptr } }, "invalid argument `enabled` for command `set_autostart`: expected a boolean" },
        { "notify_user", nlohmann::json::object(), "invalid argument `kind` for command `notify_user`: missing" },
        { "notify_user", { { "kind", 401 } }, "invalid argument `kind` for command `notify_user`: expected a string" },
        { "notify_user", { { "kind", "upload-accepted" } },
            "invalid argument `kind` for command `notify_user`: expected \"key-refused\" or \"game-mismatch\"" },
        { "notify_user", { { "kind", "Key-Refused" } },
            "invalid argument `kind` for command `notify_user`: expected \"key-refused\" or \"game-mismatch\"" },
    };
    TempHome home;
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_ERROR(host.call(c.command, c.args), c.error);
    }
    // The refused set_autostart calls must fail before they touch the disk, so not even the folder
    // may appear.
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "autostart"));
}

TEST(DesktopCommands, NotifyWithoutWindowShowsNothing)
{
    HeadlessHost host;
    for (char const* kind : { "key-refused", "game-mismatch" }) {
        SCOPED_TRACE(kind);
        // Having no window to notify through is an ordinary answer of false, not an error; the
        // kind has already been accepted.
        EXPECT_EQ(host.call("notify_user", { { "kind", kind } }), nlohmann::ordered_json(false));
    }
}

TEST(DesktopCommands, AutostartEntryIsTheSetting)
{
    TempHome home;
    HeadlessHost host;
    fs::path const entry = home.path() / ".config" / "autostart" / "com.brokerly.sync.desktop";

    // Neither the entry nor its folder exists yet, and that reads as disabled.
    EXPECT_EQ(host.call("get_autostart", nlohmann::json::object()), nlohmann::ordered_json(false));
    // The command answers with the state after the change, which is why disabling below expects
    // false.
    EXPECT_EQ(host.call("set_autostart", { { "enabled", true } }), nlohmann::ordered_json(true));
    EXPECT_EQ(host.call("get_autostart", nlohmann::json::object()), nlohmann::ordered_json(true));
    std::string const text = brokerly::test::read_file(entry);
    // The newlines on both sides pin the whole line, so extra options or a missing quote would
    // fail. The option makes an automatic start stay hidden.
    EXPECT_NE(text.find("\nExec=\"" + running_program() + "\" --hidden\n"), std::string::npos) << text;

    // Enabling again rewrites the entry for the program running now.
    brokerly::test::write_file(entry, "[Desktop Entry]\nType=Application\nName=old\nExec=/old/brokerly-sync\n");
    EXPECT_EQ(host.call("set_autostart", { { "enabled", true } }), nlohmann::ordered_json(true));
    // Compares the whole text, so nothing of the old entry may survive.
    EXPECT_EQ(brokerly::test::read_file(entry), text);

    EXPECT_EQ(host.call("set_autostart", { { "enabled", false } }), nlohmann::ordered_json(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(host.call("get_autostart", nlohmann::json::object()), nlohmann::ordered_json(false));
    // Disabling twice succeeds, as the wanted state is already reached.
    EXPECT_EQ(host.call("set_autostart", { { "enabled", false } }), nlohmann::ordered_json(false));
}

TEST(DesktopCommands, AutostartFolderThatCannotBeMade)
{
    TempHome home;
    // A file where the autostart folder should be.
    brokerly::test::write_file(home.path() / ".config" / "autostart", "not a folder");
    HeadlessHost host;
    // The failure of the system call reaches the caller with its number; 20 is ENOTDIR on Linux.
    EXPECT_ERROR(host.call("set_autostart", { { "enabled", true } }), "Not a directory (os error 20)");
    // Asking does not fail on the same obstacle: no entry can be there, so the answer is false.
    EXPECT_EQ(host.call("get_autostart", nlohmann::json::object()), nlohmann::ordered_json(false));
}

TEST(AutostartEntry, QuotesTheProgramPath)
{
    // `exec` is a C++ literal, so the file holds half the backslashes seen here. In the reserved
    // case a quote becomes \" by the first rule and \\" by the second, and a single backslash
    // becomes two and then four.
    struct Case {
        char const* name;
        char const* path;
        char const* exec;
    } const cases[] = {
        { "plain", "/usr/bin/brokerly-sync", "Exec=\"/usr/bin/brokerly-sync\" --hidden\n" },
        { "space", "/opt/Brokerly sync/brokerly-sync", "Exec=\"/opt/Brokerly sync/brokerly-sync\" --hidden\n" },
        // Inside the quotes a backslash escapes ", `, $ and itself; the
        // entry's string rule then doubles every backslash.
        { "reserved", "/home/a\"b`c$d\\e/brokerly-sync", "Exec=\"/home/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/brokerly-sync\" --hidden\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = brokerly::platform::autostart_entry_text(c.path);
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_NE(text->find(std::string("\n") + c.exec), std::string::npos) << *text;
        EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n")) << *text;
    }
    // The desktop would look for a program named with "%%" and start none;
    // an entry holds only UTF-8.
    for (char const* path : { "/home/a\nb/brokerly-sync", "/home/100%/brokerly-sync", "/home/\xC4rger/brokerly-sync" }) {
        // A newline would end the Exec line early. All three paths are refused with one message
        // rather than written in a changed form.
        SCOPED_TRACE(path);
        EXPECT_ERROR(brokerly::platform::autostart_entry_text(path), "the program's path cannot be written in an autostart entry");
    }
    // A relative path gets its own message: an entry started from some other folder could not find
    // the program by it.
    EXPECT_ERROR(brokerly::platform::autostart_entry_text("brokerly-sync"), "the program's own path is not known");
}

// The entry as the desktop reads it: GLib's own launcher starts the program
// it names, with the one option, from folders whose names need quoting.
TEST(AutostartEntry, StartsWithTheDesktopsLauncher)
{
    // Each name holds characters that are special to a shell, to the entry format or to both, or
    // that lie outside ASCII.
    char const* const folders[] = { "Brokerly sync", "it's \"here\"", "a;b", "\xC3\x84rger \xE6\x95\xB0\xE6\x8D\xAE", "a`b$c\\d", "x=y #z" };
    TempHome home;
    brokerly::test::TempDir dir;
    fs::path const record = dir / "record";
    // The environment is inherited through the launcher, which lets the started script find out
    // where to report.
    brokerly::test::ScopedEnv record_path("BROKERLY_TEST_RECORD", record.string());
    for (char const* folder : folders) {
        SCOPED_TRACE(folder);
        fs::path const program = dir / folder / "brokerly-sync";
        // The script writes its own path and its arguments one per line, then renames the finished
        // file. The loop below waits for the final name to exist and so cannot read a half-written
        // record.
        brokerly::test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$BROKERLY_TEST_RECORD.tmp\"\nmv \"$BROKERLY_TEST_RECORD.tmp\" \"$BROKERLY_TEST_RECORD\"\n");
        fs::permissions(program, fs::perms::owner_all);
        auto text = brokerly::platform::autostart_entry_text(program);
        ASSERT_TRUE(text.has_value()) << text.error();
        // The entry lies outside the oddly named folder, because its path is put in single quotes
        // for the shell below and a name like "it's" would end them.
        fs::path const entry = dir / "com.brokerly.sync.desktop";
        brokerly::test::write_file(entry, *text);
        // Without this the record of the previous folder would end the wait at once.
        fs::remove(record);
        ASSERT_EQ(std::system(("gio launch '" + entry.string() + "' </dev/null >/dev/null 2>&1").c_str()), 0) << *text;
        // The launcher may return before the script has run, so its exit status is not enough. The
        // steady clock keeps the limit right if the system time changes.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The path must arrive as one piece, with every special character restored, followed by
        // exactly one argument.
        EXPECT_EQ(brokerly::test::read_file(record), program.string() + "\n--hidden\n") << *text;
    }
}

TEST(StartOptions, AcceptOnlyHidden)
{
    using brokerly::shell::StartShown;
    // Arrays rather than literals, because argv is made of pointers to writable characters.
    char program[] = "brokerly-sync";
    char hidden[] = "--hidden";
    char other[] = "--automation";

    // As in main, the closing null pointer is not part of the count.
    char* none[] = { program, nullptr };
    auto options = brokerly::shell::parse_start_options(1, none);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->shown, StartShown::Window);

    char* with_hidden[] = { program, hidden, nullptr };
    options = brokerly::shell::parse_start_options(2, with_hidden);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->shown, StartShown::HiddenInTray);

    char* with_other[] = { program, hidden, other, nullptr };
    // A valid option in front does not hide an unknown one behind it, and the message names the
    // one that was refused.
    EXPECT_ERROR(brokerly::shell::parse_start_options(3, with_other), "unknown option `--automation`");
}
