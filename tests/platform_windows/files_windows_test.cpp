#include "platform/atomic_write.h"
#include "platform/config_dir.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <windows.h>

namespace fs = std::filesystem;
namespace pf = brokerly::platform;
using brokerly::test::read_file;
using brokerly::test::ScopedEnv;
using brokerly::test::TempDir;
using brokerly::test::write_file;

namespace {

std::string utf8(fs::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder name in three scripts, with a space: no code page holds it all.
fs::path const unusual_name(u8"Ärger 数据 Ωmega");

std::size_t entries_in(fs::path const& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}

TEST(OsErrorWindows, TextsEndInTheNumberWithoutThePeriodOrLineBreak)
{
    std::string const not_found = brokerly::os_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(not_found.ends_with(" (os error 2)")) << not_found;
    EXPECT_EQ(not_found.find_first_of("\r\n"), std::string::npos) << not_found;
    EXPECT_FALSE(not_found.ends_with(". (os error 2)")) << not_found;
    EXPECT_GT(not_found.size(), std::string(" (os error 2)").size());

    // Error codes kept apart by their category: the system's and the C
    // runtime's number 2 are told with their own messages.
    EXPECT_EQ(brokerly::os_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())), not_found);
    EXPECT_EQ(brokerly::os_error_text(std::error_code(ENOENT, std::generic_category())), "No such file or directory (os error 2)");

    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(brokerly::last_os_error_text(), brokerly::os_error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(brokerly::os_error_text(0x2FFFFFFF), "Unknown error 805306367 (os error 805306367)");
}

TEST(ConfigDirWindows, IsTheApplicationsFolderInRoamingAppData)
{
    TempDir dir;
    // Neither folder exists yet.
    fs::path const roaming = dir.path() / unusual_name / "Roaming";
    ScopedEnv appdata("BROKERLY_TEST_APPDATA", utf8(roaming));
    auto folder = pf::app_config_dir();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, roaming / "com.brokerly.sync");
    EXPECT_TRUE(fs::is_directory(*folder));
    // Asked again, the folder is there already.
    EXPECT_EQ(pf::app_config_dir(), *folder);
}

TEST(ConfigDirWindows, AFileInTheWayGivesTheSystemsText)
{
    TempDir dir;
    write_file(dir / "Roaming", "not a folder");
    ScopedEnv appdata("BROKERLY_TEST_APPDATA", utf8(dir / "Roaming"));
    auto folder = pf::app_config_dir();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().find("(os error ") != std::string::npos) << folder.error();
}

TEST(AtomicWriteWindows, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    TempDir dir;
    fs::path const folder = dir.path() / unusual_name;
    fs::create_directory(folder);
    fs::path const target = folder / fs::path(u8"Brokerly_Daten ü.lua");
    write_file(target, "old content, longer than the new one");
    write_file(folder / fs::path(u8"Brokerly_Daten ü.lua.tmp"), "a leftover from a write cut short");

    ASSERT_TRUE(brokerly::atomic_write(target, "lua.tmp", "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entries_in(folder), 1u);

    // A first write creates the file.
    fs::path const fresh = folder / "settings.json";
    ASSERT_TRUE(brokerly::atomic_write(fresh, "json.tmp", std::string(3 << 20, 'x')));
    EXPECT_EQ(fs::file_size(fresh), 3u << 20);
    EXPECT_EQ(entries_in(folder), 2u);
}

TEST(AtomicWriteWindows, ATargetInUseKeepsItsContentAndTheTemporaryFileGoes)
{
    TempDir dir;
    fs::path const target = dir / "settings.json";
    write_file(target, "old");
    // Another program holding the file open without letting it be replaced.
    HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto written = brokerly::atomic_write(target, "json.tmp", "new");
    ::CloseHandle(held);

    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().ends_with(")")) << written.error();
    EXPECT_TRUE(written.error().find(" (os error ") != std::string::npos) << written.error();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWriteWindows, AMissingFolderGivesTheSystemsText)
{
    TempDir dir;
    auto written = brokerly::atomic_write(dir / "missing" / "settings.json", "json.tmp", "new");
    EXPECT_ERROR(written, brokerly::os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(ReadFileWindows, ReadsWholeFilesWhileOthersMayWriteThem)
{
    TempDir dir;
    fs::path const path = dir.path() / unusual_name;
    std::string const content = std::string(200000, 'a') + "\r\nend";
    write_file(path, content);
    // The game may hold its file open for writing while it is read here.
    HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto read = pf::read_whole_file(path);
    ::CloseHandle(writer);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, content);

    write_file(dir / "empty", "");
    EXPECT_EQ(pf::read_whole_file(dir / "empty"), "");
    EXPECT_ERROR(pf::read_whole_file(dir / "missing"), brokerly::os_error_text(ERROR_FILE_NOT_FOUND));
}
