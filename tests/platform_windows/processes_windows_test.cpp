// The game's clients are found by a process snapshot: a copy of a small
// program named as a client runs from a temporary flavour folder.

#include "platform/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using brokerly::test::TempDir;

constexpr std::string_view client_names[] = { "Wow.exe", "WowClassic.exe" };

fs::path this_program_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, length)).parent_path();
}

// A copy of the idle program started as `program`, ended when the object
// goes.
class FakeClient {
public:
    explicit FakeClient(fs::path const& program)
    {
        fs::copy_file(this_program_folder() / "idle_program.exe", program);
        std::wstring command = L"\"" + program.native() + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &m_process))
            m_process = {};
        else
            ::CloseHandle(m_process.hThread);
    }
    ~FakeClient() { end(); }
    void end()
    {
        if (!m_process.hProcess)
            return;
        ::TerminateProcess(m_process.hProcess, 0);
        ::WaitForSingleObject(m_process.hProcess, 10000);
        ::CloseHandle(m_process.hProcess);
        m_process = {};
    }
    bool started() const { return m_process.hProcess != nullptr; }

private:
    PROCESS_INFORMATION m_process {};
};

bool running_from(fs::path const& folder)
{
    return brokerly::platform::runs_program_from(folder, client_names);
}

TEST(GameProcesses, ClientMatchesItsOwnFlavourFolderOnly)
{
    TempDir dir;
    auto const install = dir / "World of Warcraft";
    fs::create_directories(install / "_retail_");
    fs::create_directories(install / "_classic_");
    EXPECT_FALSE(running_from(install / "_retail_"));

    FakeClient client(install / "_retail_" / "Wow.exe");
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(running_from(install / "_retail_"));
    EXPECT_TRUE(running_from(dir.path().wstring() + L"/world of warcraft/_RETAIL_/")) << "case and separators do not matter";
    EXPECT_FALSE(running_from(install / "_classic_"));

    client.end();
    EXPECT_FALSE(running_from(install / "_retail_"));
}

TEST(GameProcesses, OtherProgramsInTheFolderDoNotCount)
{
    TempDir dir;
    auto const flavour = dir / "World of Warcraft" / "_retail_";
    fs::create_directories(flavour);
    FakeClient launcher(flavour / "Battle.net.exe");
    ASSERT_TRUE(launcher.started());
    EXPECT_FALSE(running_from(flavour));
}

}
