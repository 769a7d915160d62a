#include "platform/autostart.h"
#include "platform_windows/shared_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace fs = std::filesystem;
namespace pf = brokerly::platform;

namespace {

constexpr wchar_t const* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t const* approval_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t const* value_name = L"com.brokerly.sync";

std::wstring run_value()
{
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key, value_name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"(none)";
    return data;
}

std::wstring this_program()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

// How Task Manager marks an entry that the user turned off: an odd first
// byte, then when it happened.
void mark_disabled_by_user()
{
    BYTE const mark[12] = { 0x03 };
    ::RegSetKeyValueW(HKEY_CURRENT_USER, approval_key, value_name, REG_BINARY, mark, sizeof mark);
}

// Leaves the test prefix's registry as it was found, whatever the test did.
class CleanRunKey : public ::testing::Test {
protected:
    brokerly::test::SharedLock m_lock { L"brokerly-test-run-key" };
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, value_name);
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, approval_key, value_name);
    }
};

}

TEST(AutostartWindows, EntryTextIsTheQuotedProgramAndTheHiddenOption)
{
    EXPECT_EQ(pf::autostart_entry_text(L"C:\\Program Files\\Brokerly sync\\brokerly-sync.exe"),
        "\"C:\\Program Files\\Brokerly sync\\brokerly-sync.exe\" --hidden");
    EXPECT_EQ(pf::autostart_entry_text(fs::path(u8"D:\\Spiele\\Ärger 数据\\sync.exe")), "\"D:\\Spiele\\Ärger 数据\\sync.exe\" --hidden");
    EXPECT_EQ(pf::autostart_entry_text(L"\\\\server\\share\\sync.exe"), "\"\\\\server\\share\\sync.exe\" --hidden");

    for (wchar_t const* unusable : { L"", L"sync.exe", L"\\no-drive\\sync.exe", L"C:relative.exe" }) {
        SCOPED_TRACE(fs::path(unusable).string());
        EXPECT_ERROR(pf::autostart_entry_text(unusable), "the program's own path is not known");
    }
    EXPECT_ERROR(pf::autostart_entry_text(L"C:\\line\nbreak.exe"), "the program's path cannot be written in an autostart entry");
}

TEST_F(CleanRunKey, SetReadAndUnsetThroughTheUsersRunKey)
{
    EXPECT_EQ(pf::autostart_enabled(), false);
    EXPECT_EQ(pf::set_autostart(true), true);
    EXPECT_EQ(run_value(), L"\"" + this_program() + L"\" --hidden");
    EXPECT_EQ(pf::autostart_enabled(), true);
    // Again: written afresh, still one value.
    EXPECT_EQ(pf::set_autostart(true), true);
    EXPECT_EQ(pf::autostart_enabled(), true);

    EXPECT_EQ(pf::set_autostart(false), false);
    EXPECT_EQ(run_value(), L"(none)");
    EXPECT_EQ(pf::autostart_enabled(), false);
    EXPECT_EQ(pf::set_autostart(false), false);
}

TEST_F(CleanRunKey, AnEntryTheUserTurnedOffIsOffUntilTurnedOnHere)
{
    ASSERT_EQ(pf::set_autostart(true), true);
    mark_disabled_by_user();
    EXPECT_EQ(pf::autostart_enabled(), false);
    EXPECT_EQ(pf::set_autostart(true), true);
    EXPECT_EQ(pf::autostart_enabled(), true);

    // Turning it off here takes the user's mark along.
    mark_disabled_by_user();
    EXPECT_EQ(pf::set_autostart(false), false);
    BYTE mark[12];
    DWORD size = sizeof mark;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, approval_key, value_name, RRF_RT_ANY, nullptr, mark, &size), ERROR_FILE_NOT_FOUND);
}
