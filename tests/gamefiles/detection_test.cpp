#include "gamefiles/gamefiles_commands.h"
#include "gamefiles/saved_variables_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using brokerly::gamefiles::detect_saved_variables;
using brokerly::test::ScopedEnv;
using brokerly::test::TempHome;
using brokerly::test::write_file;
using Strings = std::vector<std::string>;

namespace {

// A home folder with Wine prefixes in it and no WINEPREFIX.
class Detection : public testing::Test {
protected:
    // The addon's file of one account of one game version folder of an
    // installation, written at base time plus the given seconds.
    std::string add(fs::path const& installation, char const* version, char const* account, int seconds)
    {
        fs::path const file = installation / version / "WTF/Account" / account / "SavedVariables/Brokerly.lua";
        write_file(file, "BrokerlyDB = {}\n");
        fs::last_write_time(file, m_base + std::chrono::seconds(seconds));
        return file.string();
    }

    fs::path home() const { return m_home.path(); }

    static void link_drive(fs::path const& prefix, char const* letter, fs::path const& target)
    {
        fs::create_directories(prefix / "dosdevices");
        fs::create_directory_symlink(target, prefix / "dosdevices" / (std::string(letter) + ":"));
    }

    TempHome m_home;
    ScopedEnv m_no_prefix { "WINEPREFIX", "" };
    fs::file_time_type const m_base = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

}

TEST_F(Detection, FindsNothingInAnEmptyHome)
{
    EXPECT_EQ(detect_saved_variables(), Strings {});

    // Near misses: an account without the file, the file one level too
    // high, a game outside the searched folders, a prefix folder spelled in
    // another case.
    fs::path const wow = home() / ".wine/drive_c/Program Files/World of Warcraft";
    fs::create_directories(wow / "_retail_/WTF/Account/EMPTY/SavedVariables");
    write_file(wow / "_retail_/WTF/Account/SavedVariables/Brokerly.lua", "");
    write_file(wow / "_retail_/WTF/Account/NOTAFOLDER", "");
    add(home() / ".wine/drive_c/Program Files/Warcraft", "_retail_", "A", 0);
    add(home() / ".wine/drive_c/World of Warcraft", "_retail_", "A", 0);
    add(home() / "games/lutris/drive_c/Program Files/World of Warcraft", "_retail_", "A", 0);
    fs::create_directories(home() / "games/lutris/drive_c");
    EXPECT_EQ(detect_saved_variables(), Strings {});
}

TEST_F(Detection, ListsAccountsNewestFirst)
{
    fs::path const wow = home() / ".wine/drive_c/Program Files (x86)/World of Warcraft";
    auto const older = add(wow, "_retail_", "OLDER", 10);
    auto const newest = add(wow, "_retail_", "NEWEST", 30);
    auto const classic = add(wow, "_classic_era_", "MIDDLE", 20);
    EXPECT_EQ(detect_saved_variables(), (Strings { newest, classic, older }));
}

TEST_F(Detection, VisitsThePrefixesOfEachWineFrontEndInOrder)
{
    // All written at the same moment, so the answer keeps the search order.
    fs::path const custom = home() / "custom-prefix";
    ScopedEnv prefix("WINEPREFIX", custom.string());
    Strings expected;
    expected.push_back(add(custom / "drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".wine/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".wine/drive_c/Program Files/World of Warcraft", "_retail_", "A", 0));

    // A drive letter that points elsewhere, one that points nowhere, and
    // one that Wine may have but detection does not look at.
    link_drive(home() / ".wine", "d", home() / "mnt/games");
    link_drive(home() / ".wine", "e", home() / "unmounted");
    link_drive(home() / ".wine", "g", home() / "mnt/other");
    expected.push_back(add(home() / "mnt/games/Games/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / "mnt/games/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / "mnt/games/Battle.net/World of Warcraft", "_retail_", "A", 0));
    add(home() / "mnt/other/World of Warcraft", "_retail_", "A", 0);

    // Lutris: by name, and only folders that are prefixes.
    expected.push_back(add(home() / "Games/battlenet/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    fs::create_directories(home() / "Games/not-a-prefix/World of Warcraft");
    expected.push_back(add(home() / "Games/world-of-warcraft/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / "Games/Heroic/Prefixes/default/Battle.net/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".var/app/com.usebottles.bottles/data/bottles/bottles/Gaming/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".local/share/bottles/bottles/Battle-net/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".local/share/bottles/bottles/WoW/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".steam/steam/steamapps/compatdata/2100/pfx/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".local/share/Steam/steamapps/compatdata/1000/pfx/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".local/share/Steam/steamapps/compatdata/2000/pfx/drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 0));
    expected.push_back(add(home() / ".var/app/com.valvesoftware.Steam/data/Steam/steamapps/compatdata/3000/pfx/drive_c/Program Files/World of Warcraft", "_retail_", "A", 0));

    EXPECT_EQ(detect_saved_variables(), expected);
}

TEST_F(Detection, ListsAnInstallationOnceForEachWayThere)
{
    // D: names the 32-bit program files folder, and a Lutris prefix is a
    // link to ~/.wine: each file there is reached once for each way.
    fs::path const wine = home() / ".wine";
    link_drive(wine, "d", "../drive_c/Program Files (x86)");
    fs::create_directories(home() / "Games");
    fs::create_directory_symlink(wine, home() / "Games/battlenet");
    auto through_lutris = [&](std::string const& path) {
        return (home() / "Games/battlenet" / fs::path(path).lexically_relative(wine)).string();
    };
    auto const file = add(wine / "drive_c/Program Files (x86)/World of Warcraft", "_retail_", "A", 20);
    auto const older = add(wine / "drive_c/Program Files/World of Warcraft", "_retail_", "B", 10);
    auto const newer = add(wine / "drive_c/Program Files/World of Warcraft", "_retail_", "C", 30);

    EXPECT_EQ(detect_saved_variables(), (Strings { newer, through_lutris(newer), file, file, through_lutris(file), through_lutris(file), older, through_lutris(older) }));
}

TEST_F(Detection, ListsALinkedFileWithItsTargetsTimeButTheCheckRefusesIt)
{
    fs::path const wow = home() / ".wine/drive_c/Program Files (x86)/World of Warcraft";
    auto const real = add(wow, "_retail_", "REAL", 20);
    auto const target = add(home() / "backup", "_retail_", "OLD", 10);
    fs::path const linked = wow / "_retail_/WTF/Account/LINKED/SavedVariables/Brokerly.lua";
    fs::create_directories(linked.parent_path());
    // The link itself is written now, after both files; only its target's
    // time may count.
    fs::create_symlink(target, linked);

    EXPECT_EQ(detect_saved_variables(), (Strings { real, linked.string() }));
    EXPECT_ERROR(brokerly::gamefiles::check_saved_variables_path(linked.string()), "the SavedVariables file must not be a symlink");
    EXPECT_ERROR(brokerly::gamefiles::read_scan_file(linked.string()), "the SavedVariables file must not be a symlink");
}
