#include "core/utf8.h"
#include "gamefiles/browse_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
using brokerly::path_to_utf8;
using brokerly::gamefiles::browse_start_folder;
using brokerly::test::ScopedEnv;
using brokerly::test::TempHome;
using brokerly::test::write_file;

namespace {

// A home with no game in it: the dialog's folder can only come from the
// typed path.
class BrowseFolder : public testing::Test {
protected:
    fs::path home() const { return m_home.path(); }

    TempHome m_home;
#ifndef _WIN32
    ScopedEnv m_no_prefix { "WINEPREFIX", "" };
#endif
};

}

TEST_F(BrowseFolder, OpensAtTheTypedPathOrTheNearestFolderAboveIt)
{
    // Names in three scripts with a space, which no narrow code page holds.
    fs::path const saved = home() / fs::path(u8"World of Warcraft Ωmega") / "_retail_/WTF/Account/ÄRGER 数据/SavedVariables";
    fs::create_directories(saved);
    write_file(saved / "Brokerly.lua", "BrokerlyDB = {}\n");

    struct Case {
        char const* name;
        std::string form_path;
        std::optional<fs::path> expected;
    };
    Case const cases[] = {
        { "the file", path_to_utf8(saved / "Brokerly.lua"), saved },
        { "a file not written yet", path_to_utf8(saved / "Other.lua"), saved },
        { "a missing account", path_to_utf8(saved.parent_path().parent_path() / "GONE/SavedVariables/Brokerly.lua"), saved.parent_path().parent_path() },
        { "a file where a folder should be", path_to_utf8(saved / "Brokerly.lua" / "x.lua"), saved },
        { "nothing typed", "", std::nullopt },
        { "a relative path", "WTF/Account/A/SavedVariables/Brokerly.lua", std::nullopt },
        // The file system's root is no place to start looking from.
        { "nothing above but the root", path_to_utf8(home().root_path() / "no-such-folder-here" / "Brokerly.lua"), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(browse_start_folder(c.form_path), c.expected);
    }
}

#ifndef _WIN32

TEST_F(BrowseFolder, OpensInTheGameFoldersOfAWinePrefixWhenNothingUsableIsTyped)
{
    fs::path const installation = home() / ".wine/drive_c/Program Files (x86)/World of Warcraft";

    // An installation folder without game data yet has nothing to offer.
    fs::create_directories(installation / "_retail_/Interface");
    EXPECT_EQ(browse_start_folder(""), std::nullopt);

    // A game that has run once: its WTF folder, then its account folder.
    fs::create_directories(installation / "_classic_era_/WTF");
    EXPECT_EQ(browse_start_folder(""), installation / "_classic_era_/WTF");
    fs::create_directories(installation / "_classic_era_/WTF/Account/A");
    EXPECT_EQ(browse_start_folder("/no-such-folder-here/Brokerly.lua"), installation / "_classic_era_/WTF/Account");

    // Once the addon has saved, the folder of the file detection finds.
    fs::path const saved = installation / "_retail_/WTF/Account/B/SavedVariables";
    write_file(saved / "Brokerly.lua", "BrokerlyDB = {}\n");
    EXPECT_EQ(browse_start_folder(""), saved);

    // A typed path that leads somewhere still wins.
    fs::create_directories(home() / "elsewhere");
    EXPECT_EQ(browse_start_folder(path_to_utf8(home() / "elsewhere/Brokerly.lua")), home() / "elsewhere");
}

#endif
