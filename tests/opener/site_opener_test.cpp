/*
 * Checks the rule for which addresses may be opened in a browser, then the launching itself, with
 * a script in the place of xdg-open. The rule is tested as tables of addresses, each of which is
 * either accepted or refused with one fixed message naming the host. The launching tests put a
 * temporary folder first on PATH, call open_site_url and read what the script recorded. Since the
 * launcher may still be running when the call returns, the record is polled rather than read once.
 */
#include "core/identity.h"
#include "opener/site_opener.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <thread>

namespace fs = std::filesystem;
using brokerly::opener::check_site_url;
using brokerly::opener::open_site_url;
using brokerly::test::read_file;
using brokerly::test::ScopedEnv;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using namespace std::chrono_literals;

namespace {

struct Case {
    char const* name;
    std::string url;
    bool accepted;
};

// Every refusal must carry the same text, whatever was wrong with the address, so a table row
// needs only a yes or no.
void expect_rule(std::span<Case const> cases, std::string const& site_url, std::string const& site_host)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = check_site_url(c.url, site_url, site_host);
        if (c.accepted)
            EXPECT_TRUE(result.has_value()) << result.error();
        else
            EXPECT_ERROR(result, "only " + site_host + " pages can be opened");
    }
}

// `from` must occur in `text`: otherwise find gives npos and replace throws std::out_of_range.
std::string replace_first(std::string text, std::string const& from, std::string const& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// xdg-open's stand-in, first on PATH: it appends its argument count and
// arguments to a record instead of opening a browser, then runs `then`.
class RecordingLauncher {
public:
    explicit RecordingLauncher(std::string const& then = "")
    {
        // The script finds the record through its own path, one folder above bin, so it needs no
        // variable from the test. `then` comes after the record is written, so even a launcher
        // that exits with a failure leaves its line. Without an `exit` in `then`, the script ends
        // with the status of its last command.
        write_file(m_dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> \"$(dirname \"$0\")/../record\"\n" + then);
        fs::permissions(m_dir / "bin/xdg-open", fs::perms::owner_all);
    }

    std::string record() const { return read_file(m_dir / "record"); }

    // Waits for the launcher to have been started this many times.
    std::string wait_for(size_t calls) const
    {
        // Counts line ends, not starts, so lines that `then` adds to the record count towards
        // `calls` as well. When time runs out, the record is returned as it stands and the
        // caller's comparison shows what was missing.
        auto const until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            auto const text = record();
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= calls)
                return text;
            std::this_thread::sleep_for(20ms);
        }
        return record();
    }

private:
    // Must stay declared before m_path, whose initialiser uses this folder. The system folders
    // stay on PATH behind it because the script itself calls programs such as dirname, readlink
    // and sleep.
    TempDir m_dir;
    ScopedEnv m_path { "PATH", (m_dir / "bin").string() + ":/usr/bin:/bin" };
};

}

TEST(SiteOpener, AcceptsOnlyPlainPagesOfTheSite)
{
    std::string const site = brokerly::identity::SITE_URL;
    std::string const host = brokerly::identity::SITE_HOST;
    // The length limit counts bytes after the slash: 200 pass and 201 do not. A dot is allowed,
    // but two in a row are refused anywhere in the path, not just as a whole step. The NUL row
    // gives its length of 4 explicitly; without it the string would end at "/a", which is a
    // permitted page.
    Case const cases[] = {
        { "download page", site + "/download", true },
        { "site root", site + "/", true },
        { "approval page with a code", site + "/connect/AB12cd34", true },
        { "every allowed character", site + "/a-b_c.d/E9/", true },
        { "single dot ending a path step", site + "/account./x", true },
        { "200 bytes after the prefix", site + "/" + std::string(200, 'a'), true },
        { "201 bytes after the prefix", site + "/" + std::string(201, 'a'), false },
        { "site address without the slash", site, false },
        { "query", site + "/download?x=1", false },
        { "fragment", site + "/download#top", false },
        { "percent escape", site + "/%2e%2e/x", false },
        { "space", site + "/down load", false },
        { "quotation mark", site + "/\"x", false },
        { "backslash", site + "/a\\b", false },
        { "new line", site + "/a\nb", false },
        { "NUL byte", site + std::string("/a\0b", 4), false },
        { "non-ASCII letter", site + "/caf\xC3\xA9", false },
        { "parent step", site + "/../evil", false },
        { "two dots inside a step", site + "/a..b", false },
        { "two dots at the end", site + "/x/..", false },
        { "scheme in capitals", replace_first(site, "https://", "HTTPS://") + "/download", false },
        { "plain http", replace_first(site, "https://", "http://") + "/download", false },
        { "host name extended", site + "0/download", false },
        { "further domain part", site + ".evil.example/download", false },
        { "user part before another host", site + "@evil.example/download", false },
        { "site inside another address", "https://evil.example/" + site + "/", false },
        { "empty", "", false },
        { "host alone", host + "/download", false },
    };
    expect_rule(cases, site, host);
}

TEST(SiteOpener, HoldsForTheSitesHostName)
{
    // Fixed addresses keep these rows independent of the identity constants. Most of the refused
    // ones begin with the full site address and differ only in the next character: "s", ".", "@"
    // or ":" where a slash has to follow. The comparison is also case-sensitive, and a subdomain
    // is not the same host.
    Case const cases[] = {
        { "download page", "https://brokerly.app/download", true },
        { "longer host", "https://brokerly.apps/download", false },
        { "host as a subdomain", "https://brokerly.app.evil.example/download", false },
        { "user part", "https://brokerly.app@evil.example/download", false },
        { "port", "https://brokerly.app:8443/download", false },
        { "host in capitals", "https://Brokerly.app/download", false },
        { "other subdomain", "https://www.brokerly.app/download", false },
    };
    expect_rule(cases, "https://brokerly.app", "brokerly.app");
}

TEST(SiteOpener, StartsTheLauncherWithTheAddressAsItsOneArgument)
{
    RecordingLauncher launcher;
    std::string const url = std::string(brokerly::identity::SITE_URL) + "/connect/AB12CD34";
    // The refused address goes first, so the exact comparison of the record below also leaves no
    // room for a line from it.
    EXPECT_ERROR(open_site_url(url + "?next=x"), "only " + std::string(brokerly::identity::SITE_HOST) + " pages can be opened");
    auto const opened = open_site_url(url);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The leading 1 is the argument count. It is needed because "$*" joins arguments with spaces
    // and would hide an address split in two.
    EXPECT_EQ(launcher.wait_for(1), "1|" + url + "\n");
}

TEST(SiteOpener, GivesTheLauncherNoneOfTheProgramsOwnStreams)
{
    // A launcher may outlive the program and would write its complaints
    // into whatever the program's output is by then.
    RecordingLauncher launcher("printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" >> \"$(dirname \"$0\")/../record\"\n");
    std::string const url = std::string(brokerly::identity::SITE_URL) + "/download";
    ASSERT_TRUE(open_site_url(url).has_value());
    // Four lines are awaited: the usual one with the address, then one for each of the three
    // streams. In the script, $$ stays the process id of the main shell even inside $(...), so the
    // links read are the launcher's own and not the pipe of the substitution.
    EXPECT_EQ(launcher.wait_for(4), "1|" + url + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST(SiteOpener, SaysWhenNoBrowserCouldBeStarted)
{
    std::string const url = std::string(brokerly::identity::SITE_URL) + "/download";
    // Exit status 0 and a launcher that has not ended both count as opened; a non-zero status does
    // not. The sleeping row therefore also shows that success does not depend on the launcher
    // finishing.
    struct Case {
        char const* name;
        std::string then;
        bool opened;
    } const cases[] = {
        // xdg-open's own status when it finds no browser to start.
        { "no method available", "echo 'no method available' >&2\nexit 3\n", false },
        { "the browser failed", "exit 4\n", false },
        { "handed over", "exit 0\n", true },
        // A browser that runs in the launcher's place keeps it running.
        { "still running", "exec sleep 10\n", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, so each script has its own folder and its own PATH entry.
        RecordingLauncher launcher(c.then);
        auto const opened = open_site_url(url);
        if (c.opened)
            EXPECT_TRUE(opened.has_value()) << opened.error();
        else
            EXPECT_ERROR(opened, "no browser could be started; open " + url + " by hand");
    }
}

TEST(SiteOpener, ReportsAMissingLauncher)
{
    TempDir empty;
    // PATH holds just an empty folder, so the system's real xdg-open cannot be found either. The
    // error is then the system's own, not the advice to open the address by hand.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_ERROR(open_site_url(std::string(brokerly::identity::SITE_URL) + "/download"), "No such file or directory (os error 2)");
}
