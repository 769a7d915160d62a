#include "platform/browser.h"
#include "platform_windows/shared_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;
namespace pf = brokerly::platform;
using brokerly::test::read_file;
using brokerly::test::ScopedEnv;
using brokerly::test::TempDir;

namespace {

fs::path system_folder()
{
    wchar_t buffer[MAX_PATH];
    UINT const length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, length));
}

fs::path this_program_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, length)).parent_path();
}

std::string utf8(fs::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path from_utf8(std::string const& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

constexpr wchar_t const* wine_overrides = L"Software\\Wine\\DllOverrides";

// Puts the recording stand-in in place of the system's rundll32.exe for the
// life of the object, and the original back afterwards. A run cut short
// leaves the original beside it, and the next run puts it back first.
class RecordingLauncher {
public:
    RecordingLauncher()
        : m_lock(L"brokerly-test-rundll32")
        , m_launcher(system_folder() / "rundll32.exe")
        , m_original(system_folder() / "rundll32.exe.brokerly-original")
        , m_record("BROKERLY_TEST_RECORD", utf8(m_dir / "record.txt"))
    {
        // Wine runs its own rundll32 in place of the file unless told not
        // to; Windows has no such setting.
        ::RegSetKeyValueW(HKEY_CURRENT_USER, wine_overrides, L"rundll32.exe", REG_SZ, L"native", sizeof L"native");
        if (!fs::exists(m_original))
            fs::rename(m_launcher, m_original);
        fs::copy_file(recorder(), m_launcher, fs::copy_options::overwrite_existing);
    }
    ~RecordingLauncher()
    {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, wine_overrides, L"rundll32.exe");
        std::error_code ignored;
        fs::copy_file(m_original, m_launcher, fs::copy_options::overwrite_existing, ignored);
        if (!ignored)
            fs::remove(m_original, ignored);
    }

    static fs::path recorder() { return this_program_folder() / "rundll32_recorder.exe"; }
    fs::path const& launcher() const { return m_launcher; }
    fs::path folder() const { return m_dir.path(); }

    // The lines the stand-in wrote: its own path, its current folder, then
    // its arguments. Waits for them, since the opener does not wait.
    std::vector<std::string> next_record()
    {
        fs::path const record = m_dir / "record.txt";
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Under Wine the record can show while its rename still holds it
        // and reads come back empty: wait for its text, not its name.
        std::string content;
        while ((!fs::exists(record) || (content = read_file(record)).empty()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        std::istringstream text(content);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        fs::remove(record);
        return lines;
    }

private:
    brokerly::test::SharedLock m_lock;
    TempDir m_dir;
    fs::path m_launcher;
    fs::path m_original;
    ScopedEnv m_record;
};

}

TEST(BrowserWindows, HandsTheAddressToUrlDllAsOneArgument)
{
    RecordingLauncher launcher;
    struct Case {
        char const* name;
        std::string address;
    };
    Case const cases[] = {
        { "a site page", "https://127.0.0.1:47443/connect/AB12CD34" },
        { "a query that a shell would split", "https://127.0.0.1:47443/x?a=1&b=%41%20&c=^|<>" },
        // Past the site checks no such address arrives; an argument that
        // needs quoting still reaches the program whole.
        { "spaces, quotes and backslashes", "C:\\a b\\\"c\\\\ d\\" },
        { "text outside ASCII", "https://127.0.0.1:47443/Ärger/数据" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pf::open_in_browser(c.address));
        auto const lines = launcher.next_record();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "url.dll,FileProtocolHandler");
        EXPECT_EQ(lines[3], c.address);
    }
}

TEST(BrowserWindows, StartsTheSystemFoldersLauncherNeverOneInTheCurrentFolder)
{
    RecordingLauncher launcher;
    // A program of the same name in the current folder, which a search by
    // name would find first.
    fs::copy_file(RecordingLauncher::recorder(), launcher.folder() / "rundll32.exe");
    wchar_t previous[MAX_PATH];
    DWORD const previous_length = ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(launcher.folder().c_str()));

    auto opened = pf::open_in_browser("https://127.0.0.1:47443/download");
    auto const lines = launcher.next_record();
    ::SetCurrentDirectoryW(std::wstring(previous, previous_length).c_str());

    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(fs::equivalent(from_utf8(lines[0]), launcher.launcher())) << lines[0];
    EXPECT_TRUE(fs::equivalent(from_utf8(lines[1]), system_folder())) << lines[1];
}

TEST(BrowserWindows, ALauncherThatCannotStartGivesTheSystemsText)
{
    RecordingLauncher launcher;
    fs::remove(launcher.launcher());
    auto opened = pf::open_in_browser("https://127.0.0.1:47443/download");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().ends_with(" (os error 2)")) << opened.error();
}
