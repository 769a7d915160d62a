#include "core/utf8.h"
#include "gamefiles/gamefiles_commands.h"
#include "gamefiles/saved_variables_path.h"
#include "platform/game_roots.h"
#include "platform/links.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;
using brokerly::path_to_utf8;
using brokerly::gamefiles::check_saved_variables_path;
using brokerly::gamefiles::detect_saved_variables;
using brokerly::platform::game_search_roots;
using brokerly::test::ScopedEnv;
using brokerly::test::TempDir;
using brokerly::test::write_file;
using Strings = std::vector<std::string>;
using Paths = std::vector<fs::path>;

namespace {

char const* const program_files_variables[] = { "ProgramFiles(x86)", "ProgramFiles", "ProgramW6432" };

// The drive-letter roots, which follow those of the environment.
Paths drive_roots()
{
    Paths roots;
    for (char const* drive : { "C:", "D:", "E:", "F:" }) {
        roots.push_back(fs::path(drive) / "\\Games\\World of Warcraft");
        roots.push_back(fs::path(drive) / "\\World of Warcraft");
        roots.push_back(fs::path(drive) / "\\Battle.net\\World of Warcraft");
    }
    return roots;
}

Paths concat(Paths first, Paths const& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string text(fs::path const& path)
{
    return path_to_utf8(path);
}

// A junction (mount point) at `at` naming the folder `target`, made the way
// the system's own tools make one. False when the file system refuses.
bool make_junction(fs::path const& at, fs::path const& target)
{
    fs::create_directory(at);
    HANDLE const folder = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::wstring const substitute = L"\\??\\" + target.native();
    std::wstring const print = target.native();
    // The mount point buffer: tag, lengths, then both names, each ending
    // in a NUL that the lengths leave out.
    size_t const names_size = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    size_t const header_size = 8; // tag, data length, reserved
    size_t const fixed_size = 8;  // the four name offsets and lengths
    std::vector<std::byte> buffer(header_size + fixed_size + names_size);
    auto put32 = [&](size_t at, uint32_t value) { std::memcpy(buffer.data() + at, &value, 4); };
    auto put16 = [&](size_t at, uint16_t value) { std::memcpy(buffer.data() + at, &value, 2); };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, static_cast<uint16_t>(fixed_size + names_size));
    put16(8, 0);
    put16(10, static_cast<uint16_t>(substitute.size() * sizeof(wchar_t)));
    put16(12, static_cast<uint16_t>((substitute.size() + 1) * sizeof(wchar_t)));
    put16(14, static_cast<uint16_t>(print.size() * sizeof(wchar_t)));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    bool const made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                          0, &returned, nullptr)
        != 0;
    ::CloseHandle(folder);
    return made;
}

// False when no link was made. Wine 8 answers success and makes nothing,
// so the link is looked for afterwards.
bool make_symbolic_link(fs::path const& at, fs::path const& target, DWORD flags)
{
    if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    DWORD const attributes = ::GetFileAttributesW(at.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

constexpr char const* no_symbolic_links = "this system makes no symbolic links (Wine 8 reports success and makes none)";

// The program files folders named by the environment, each a temporary
// folder of its own, and nothing installed on the drives.
class ProgramFiles : public testing::Test {
protected:
    // The addon's file of one account of one game version folder of an
    // installation, written at base time plus the given seconds.
    fs::path add(fs::path const& installation, char const* version, std::string const& account, int seconds)
    {
        fs::path const file = installation / version / "WTF\\Account" / brokerly::path_from_utf8(account) / "SavedVariables\\Brokerly.lua";
        write_file(file, "BrokerlyDB = {}\n");
        fs::last_write_time(file, m_base + std::chrono::seconds(seconds));
        return file;
    }

    TempDir m_x86;
    TempDir m_64;
    ScopedEnv m_x86_env { "ProgramFiles(x86)", m_x86.path().string() };
    ScopedEnv m_64_env { "ProgramFiles", m_64.path().string() };
    ScopedEnv m_w6432_env { "ProgramW6432", m_64.path().string() };
    fs::file_time_type const m_base = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

}

TEST(GameSearchRoots, FollowTheProgramFilesVariablesThenTheDrives)
{
    struct Case {
        char const* name;
        char const* values[3];
        Paths expected;
    };
    Case const cases[] = {
        { "64-bit Windows, two names for one folder", { "C:\\PF86", "C:\\PF", "C:\\PF" },
            { "C:\\PF86\\World of Warcraft", "C:\\PF\\World of Warcraft", "C:\\PF\\World of Warcraft" } },
        { "32-bit Windows", { "", "C:\\PF", "" }, { "C:\\PF\\World of Warcraft" } },
        { "a value with a trailing separator", { "D:\\Apps\\", "", "" }, { "D:\\Apps\\World of Warcraft" } },
        { "none set", { "", "", "" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv x86(program_files_variables[0], c.values[0]);
        ScopedEnv plain(program_files_variables[1], c.values[1]);
        ScopedEnv w6432(program_files_variables[2], c.values[2]);
        EXPECT_EQ(game_search_roots(), concat(c.expected, drive_roots()));
    }
}

TEST(GameSearchRoots, ReadTheEnvironmentAsUnicode)
{
    // Beyond any narrow code page, and longer than a classic path.
    std::wstring const folder = L"C:\\Programme \u0436\u00e9\U0001F600\\" + std::wstring(300, L'x');
    ScopedEnv restored("ProgramFiles(x86)", "");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ProgramFiles(x86)", folder.c_str()));
    auto const roots = game_search_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front().native(), folder + L"\\World of Warcraft");
}

TEST_F(ProgramFiles, DetectionListsTheFolderNamedTwiceTwice)
{
    fs::path const x86 = m_x86.path() / "World of Warcraft";
    fs::path const wide = m_64.path() / "World of Warcraft";
    auto const older = add(x86, "_retail_", "OLDER", 10);
    auto const newest = add(wide, "_classic_era_", "\xD0\x96\xC3\xA9", 30);
    auto const tie = add(wide, "_retail_", "TIE", 20);
    auto const tie_x86 = add(x86, "_retail_", "TIE", 20);
    // Near misses: on drive G, and an account without the file.
    fs::create_directories(x86 / "_retail_\\WTF\\Account\\EMPTY\\SavedVariables");

    // Equal times keep the search order: "ProgramFiles(x86)" first.
    EXPECT_EQ(detect_saved_variables(), (Strings { text(newest), text(newest), text(tie_x86), text(tie), text(tie), text(older) }));
    EXPECT_TRUE(text(newest).ends_with("\\Account\\\xD0\x96\xC3\xA9\\SavedVariables\\Brokerly.lua")) << text(newest);
}

TEST_F(ProgramFiles, DetectionTellsWritesApartWithinOneSecond)
{
    fs::path const wow = m_x86.path() / "World of Warcraft";
    auto const first = add(wow, "_retail_", "FIRST", 0);
    auto const second = add(wow, "_retail_", "SECOND", 0);
    // A millisecond apart, in the system's own 100-nanosecond units, the
    // later one found first whatever order the listing gives.
    auto set_written = [](fs::path const& file, uint64_t units) {
        HANDLE const handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        FILETIME const time { static_cast<DWORD>(units), static_cast<DWORD>(units >> 32) };
        EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
        ::CloseHandle(handle);
    };
    uint64_t const second_start = 133'000'000'000'000'000;
    set_written(first, second_start + 20'000);
    set_written(second, second_start + 10'000);
    EXPECT_EQ(detect_saved_variables(), (Strings { text(first), text(second) }));
    set_written(second, second_start + 30'000);
    EXPECT_EQ(detect_saved_variables(), (Strings { text(second), text(first) }));
}

TEST_F(ProgramFiles, DetectionListsALinkedFileThatTheCheckRefuses)
{
    fs::path const real = add(m_x86.path() / "elsewhere", "_retail_", "REAL", 50);
    fs::path const folder = m_64.path() / "World of Warcraft\\_retail_\\WTF\\Account\\LINKED\\SavedVariables";
    fs::create_directories(folder);
    if (!make_symbolic_link(folder / "Brokerly.lua", real, 0))
        GTEST_SKIP() << no_symbolic_links;

    auto const found = detect_saved_variables();
    EXPECT_EQ(found, (Strings { text(folder / "Brokerly.lua"), text(folder / "Brokerly.lua") }));
    ASSERT_FALSE(found.empty());
    EXPECT_ERROR(check_saved_variables_path(found.front()), "the SavedVariables file must not be a symlink");
}

namespace {

// A SavedVariables folder in a temporary folder, and forward slashes where
// the system writes backslashes.
class LinkCheck : public testing::Test {
protected:
    fs::path saved() const { return m_dir.path() / "Game\\WTF\\Account\\A\\SavedVariables"; }
    fs::path file() const { return saved() / "Brokerly.lua"; }

    static std::string slashed(fs::path const& path)
    {
        auto text = path_to_utf8(path);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }

    void SetUp() override { fs::create_directories(saved()); }

    TempDir m_dir;
};

}

TEST_F(LinkCheck, TakesAPlainFileWrittenWithEitherSeparator)
{
    write_file(file(), "x");
    EXPECT_FALSE(brokerly::platform::is_link(file()));
    EXPECT_FALSE(brokerly::platform::is_link(m_dir.path() / "missing"));
    EXPECT_TRUE(check_saved_variables_path(path_to_utf8(file())).has_value());
    EXPECT_TRUE(check_saved_variables_path(slashed(file())).has_value());
}

TEST_F(LinkCheck, RefusesASymbolicLinkWrittenWithEitherSeparator)
{
    fs::path const target = m_dir.path() / "target.lua";
    write_file(target, "x");
    if (!make_symbolic_link(file(), target, 0))
        GTEST_SKIP() << no_symbolic_links;
    EXPECT_TRUE(brokerly::platform::is_link(file()));
    for (auto const& path : { path_to_utf8(file()), slashed(file()) }) {
        SCOPED_TRACE(path);
        EXPECT_ERROR(check_saved_variables_path(path), "the SavedVariables file must not be a symlink");
    }
}

TEST_F(LinkCheck, TakesAFileBelowALinkedFolder)
{
    // Only the file itself counts, as when a game library lives on another
    // disk.
    write_file(file(), "x");
    if (!make_symbolic_link(m_dir.path() / "linked-saved", saved(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << no_symbolic_links;
    EXPECT_TRUE(check_saved_variables_path(path_to_utf8(m_dir.path() / "linked-saved\\Brokerly.lua")).has_value());
}

TEST_F(LinkCheck, RefusesAJunction)
{
    fs::create_directories(m_dir.path() / "target-folder");
    if (!make_junction(file(), m_dir.path() / "target-folder"))
        GTEST_SKIP() << "this file system makes no junctions (error " << ::GetLastError() << "; Wine 8 has none)";
    EXPECT_TRUE(brokerly::platform::is_link(file()));
    EXPECT_ERROR(check_saved_variables_path(path_to_utf8(file())), "the SavedVariables file must not be a symlink");
}

TEST(PathShape, TakesWindowsPaths)
{
    struct Case {
        char const* path;
        bool accepted;
    };
    Case const cases[] = {
        { "C:\\Games\\WoW\\_retail_\\WTF\\Account\\A\\SavedVariables\\Brokerly.lua", true },
        { "C:/Games/WoW/_retail_/WTF/Account/A/SavedVariables/Brokerly.lua", true },
        { "C:\\Games/WoW\\_retail_/wtf\\account/A\\savedvariables/Brokerly.lua", true },
        { "\\\\server\\share\\WTF\\Account\\A\\SavedVariables\\Brokerly.lua", true },
        { "C:WTF\\Account\\A\\SavedVariables\\Brokerly.lua", true },
        { "C:\\WTF\\\\Account\\A\\SavedVariables\\Brokerly.lua\\", true },
        { "C:\\.\\WTF\\Account\\A\\SavedVariables\\Brokerly.lua", false },
        { "C:\\Games\\WTF\\Account\\..\\SavedVariables\\Brokerly.lua", false },
        { "C:/Games/WTF/Account/A/x/../SavedVariables/Brokerly.lua", false },
        { "C:\\Games\\WTF\\Account\\A\\SavedVariables\\brokerly.lua", false },
        { "Account\\A\\SavedVariables\\Brokerly.lua", false },
        { "C:\\WTF\\Account\\A\\SavedVariables\\Brokerly.lua.bak", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(check_saved_variables_path(c.path).has_value(), c.accepted);
    }
}

TEST(AddonDataPath, GoesUpFromABackslashedPath)
{
    TempDir dir;
    fs::path const game = dir.path() / "World of Warcraft\\_retail_";
    fs::path const addon = game / "Interface\\AddOns\\Brokerly";
    write_file(addon / "Brokerly.toc", "");
    auto const saved = path_to_utf8(game / "WTF\\Account\\A\\SavedVariables\\Brokerly.lua");
    auto const data = brokerly::gamefiles::addon_data_path(saved);
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(path_to_utf8(*data), path_to_utf8(addon / "Brokerly_Data.lua"));

    fs::remove(addon / "Brokerly.toc");
    EXPECT_ERROR(brokerly::gamefiles::addon_data_path(saved), "the Brokerly addon is not installed at " + path_to_utf8(addon));
}
