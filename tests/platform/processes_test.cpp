// The game's clients are found among real processes: each case starts
// `sleep` under the command line a client under Wine would have, in a
// temporary installation, and asks whether it runs from a flavour folder.

#include "platform/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using brokerly::test::TempDir;

constexpr std::string_view client_names[] = { "Wow.exe", "WowClassic.exe" };

// A `sleep` whose command line begins with `program`, ended and reaped when
// the object goes.
class FakeClient {
public:
    FakeClient(std::string const& program, std::vector<std::string> const& extra_environment = {})
    {
        std::string const duration = "60";
        char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(duration.c_str()), nullptr };
        std::vector<std::string> environment(extra_environment);
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
    }
    ~FakeClient() { end(); }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid { -1 };
};

bool running_from(fs::path const& folder)
{
    return brokerly::platform::runs_program_from(folder, client_names);
}

TEST(GameProcesses, UnixPathMatchesItsOwnFlavourFolderOnly)
{
    TempDir dir;
    auto const install = dir / "World of Warcraft";
    fs::create_directories(install / "_retail_");
    fs::create_directories(install / "_classic_");
    EXPECT_FALSE(running_from(install / "_retail_"));

    FakeClient client((install / "_retail_" / "Wow.exe").string());
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(running_from(install / "_retail_"));
    EXPECT_TRUE(running_from(dir / "World of Warcraft/_RETAIL_/")) << "the folder's case and a final slash do not matter";
    EXPECT_FALSE(running_from(install / "_classic_"));

    client.end();
    EXPECT_FALSE(running_from(install / "_retail_"));
}

TEST(GameProcesses, OtherProgramsInTheFolderDoNotCount)
{
    TempDir dir;
    auto const flavour = dir / "World of Warcraft" / "_retail_";
    fs::create_directories(flavour);
    FakeClient launcher((flavour / "Battle.net.exe").string());
    FakeClient lookalike((dir / "Wow.exe").string());
    ASSERT_TRUE(launcher.started() && lookalike.started());
    EXPECT_FALSE(running_from(flavour));
}

TEST(GameProcesses, WindowsPathGoesThroughThePrefixDriveLinks)
{
    TempDir dir;
    auto const prefix = dir / "prefix";
    auto const flavour = prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_classic_";
    fs::create_directories(flavour);
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");

    // Another installation in another prefix with the same folder names.
    auto const other = dir / "other" / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_classic_";
    fs::create_directories(other);

    FakeClient client(R"(C:\Program Files (x86)\World of Warcraft\_classic_\wowclassic.exe)", { "WINEPREFIX=" + prefix.string() });
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(running_from(flavour));
    EXPECT_FALSE(running_from(other));
    EXPECT_FALSE(running_from(prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_retail_"));
}

TEST(GameProcesses, WindowsPathWithoutPrefixUsesTheDefaultPrefixUnderHome)
{
    TempDir dir;
    auto const prefix = dir / ".wine";
    auto const flavour = prefix / "drive_c" / "Games" / "World of Warcraft" / "_retail_";
    fs::create_directories(flavour);
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");

    FakeClient client(R"(C:\Games\World of Warcraft\_retail_\Wow.exe)", { "HOME=" + dir.path().string() });
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(running_from(flavour));
}

}
