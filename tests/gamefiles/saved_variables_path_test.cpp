/*
 * Checks two functions that work from the path of the addon's saved file: one accepts or refuses
 * the path, the other derives from it where the installed addon keeps its data file. The first
 * test feeds made-up strings, so only the text of the path can decide; the other two build
 * folders, files and links in a temporary folder, because there the file system has a say. Each
 * test is a table of named cases, where a refusal is compared by its message. The last table also
 * shows that the second function applies the shape check of the first before it looks for the
 * addon.
 */
#include "gamefiles/saved_variables_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using brokerly::gamefiles::addon_data_path;
using brokerly::gamefiles::check_saved_variables_path;
using brokerly::test::TempDir;
using brokerly::test::write_file;

namespace {

// Shared by each shape case whatever the reason for the refusal, so a failing case is told apart
// by its trace name and not by the message. The addon lookup below must pass the same text on.
constexpr char const* bad_shape = "expected a path ending in WTF/Account/<account>/SavedVariables/Brokerly.lua";

}

// The last five components must be WTF, Account, an account folder, SavedVariables and
// Brokerly.lua. Folder names match in any case, the file name only exactly. With the account
// missing, as in /g/WTF/Account/SavedVariables/Brokerly.lua, the last five begin at "g", which
// stands where WTF is required. The backslash path is one single component, because a backslash is
// an ordinary character in a POSIX file name.
TEST(SavedVariablesPath, ChecksTheShape)
{
    using namespace std::string_literals;
    struct Case {
        char const* name;
        // A std::string and not a char pointer, so that the case with a NUL byte keeps its whole
        // length. Without the s suffix on that literal the path would end after /etc/Brokerly.lua,
        // and the well-shaped tail would never reach the check.
        std::string path;
        char const* error; // nullptr: accepted
    };
    Case const cases[] = {
        { "absolute path", "/games/wow/_retail_/WTF/Account/ACC1/SavedVariables/Brokerly.lua", nullptr },
        { "folder names in lower case", "/games/wow/_retail_/wtf/account/acc1/savedvariables/Brokerly.lua", nullptr },
        { "folder names in mixed case", "/g/Wtf/ACCOUNT/x/SAVEDvariables/Brokerly.lua", nullptr },
        { "exactly five components", "WTF/Account/ACC1/SavedVariables/Brokerly.lua", nullptr },
        { "empty components dropped", "/g//WTF/Account/ACC1/SavedVariables//Brokerly.lua", nullptr },
        { "account folder with spaces", "/g/WTF/Account/My Account#1/SavedVariables/Brokerly.lua", nullptr },
        { "file name in lower case", "/g/WTF/Account/ACC1/SavedVariables/brokerly.lua", bad_shape },
        { "further extension", "/g/WTF/Account/ACC1/SavedVariables/Brokerly.lua.bak", bad_shape },
        { "another addon's file", "/g/WTF/Account/ACC1/SavedVariables/Other.lua", bad_shape },
        { "relative from Account", "Account/ACC1/SavedVariables/Brokerly.lua", bad_shape },
        { "root then four components", "/Account/ACC1/SavedVariables/Brokerly.lua", bad_shape },
        { "account folder missing", "/g/WTF/Account/SavedVariables/Brokerly.lua", bad_shape },
        { "Accounts instead of Account", "/g/WTF/Accounts/ACC1/SavedVariables/Brokerly.lua", bad_shape },
        { "per-character folder", "/g/WTF/Account/ACC1/Realm/Char/SavedVariables/Brokerly.lua", bad_shape },
        { "backslashes do not separate here", "C:\\WoW\\WTF\\Account\\ACC1\\SavedVariables\\Brokerly.lua", bad_shape },
        // Every folder the shape names must be the file's own.
        { "account folder ..", "/g/WTF/Account/../SavedVariables/Brokerly.lua", bad_shape },
        { "account folder .", "/g/WTF/Account/./SavedVariables/Brokerly.lua", bad_shape },
        { ".. above WTF", "/g/x/../WTF/Account/A/SavedVariables/Brokerly.lua", bad_shape },
        { ". above WTF", "/g/./WTF/Account/A/SavedVariables/Brokerly.lua", bad_shape },
        { ".. before SavedVariables", "/g/WTF/Account/A/B/../SavedVariables/Brokerly.lua", bad_shape },
        { "empty", "", bad_shape },
        { "NUL byte before a well-shaped tail", "/etc/Brokerly.lua\0/WTF/Account/A/SavedVariables/Brokerly.lua"s, bad_shape },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = check_saved_variables_path(c.path);
        // The streamed result.error() is evaluated only when the expectation fails, so it is not
        // called on a result that holds a value.
        if (c.error)
            EXPECT_ERROR(result, c.error);
        else
            EXPECT_TRUE(result.has_value()) << result.error();
    }
}

// The last component must be examined without following it. A check that followed links would see
// a regular file in one link case and a missing file in the dangling one, and both of those are
// accepted when no link is involved. Links higher up stay allowed, so a game library may be
// reached through one.
TEST(SavedVariablesPath, RefusesOnlyALinkAsTheFileItself)
{
    TempDir dir;
    fs::path const real_folder = dir / "wow/_retail_/WTF/Account/A/SavedVariables";
    fs::create_directories(real_folder);
    write_file(dir / "elsewhere.lua", "x");
    write_file(real_folder / "Brokerly.lua", "x");
    fs::create_directories(dir / "link/WTF/Account/B/SavedVariables");
    fs::create_symlink(dir / "elsewhere.lua", dir / "link/WTF/Account/B/SavedVariables/Brokerly.lua");
    fs::create_directories(dir / "dangling/WTF/Account/B/SavedVariables");
    // The target nowhere.lua is never created, which is what makes this link dangle.
    fs::create_symlink(dir / "nowhere.lua", dir / "dangling/WTF/Account/B/SavedVariables/Brokerly.lua");
    // Makes library/_retail_ lead to the same folders as wow/_retail_, so the case below names an
    // ordinary file through a linked parent.
    fs::create_directory_symlink(dir / "wow", dir / "library");

    struct Case {
        char const* name;
        fs::path path;
        char const* error;
    };
    // The account folder NEW does not exist either, so a path whose parents are missing still
    // passes: the check is about shape and links, not about presence.
    Case const cases[] = {
        { "regular file", real_folder / "Brokerly.lua", nullptr },
        { "file not written yet", dir / "wow/_retail_/WTF/Account/NEW/SavedVariables/Brokerly.lua", nullptr },
        { "folder above is a link", dir / "library/_retail_/WTF/Account/A/SavedVariables/Brokerly.lua", nullptr },
        { "file is a link", dir / "link/WTF/Account/B/SavedVariables/Brokerly.lua", "the SavedVariables file must not be a symlink" },
        { "file is a dangling link", dir / "dangling/WTF/Account/B/SavedVariables/Brokerly.lua", "the SavedVariables file must not be a symlink" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = check_saved_variables_path(c.path.string());
        if (c.error)
            EXPECT_ERROR(result, c.error);
        else
            EXPECT_TRUE(result.has_value()) << result.error();
    }
}

// The game folder is what remains of the path above WTF. Interface/AddOns/Brokerly is appended to
// it, Brokerly.toc must be there as a file, and the answer is Brokerly_Data.lua beside it. No case
// creates that data file or the SavedVariables file, so neither has to exist.
TEST(AddonDataPath, FindsTheInstalledAddonOfTheGameFolder)
{
    TempDir dir;
    fs::path const retail = dir / "World of Warcraft/_retail_";
    fs::path const classic = dir / "World of Warcraft/_classic_";
    fs::path const ptr = dir / "World of Warcraft/_ptr_";
    fs::path const beta = dir / "World of Warcraft/_beta_";
    write_file(retail / "Interface/AddOns/Brokerly/Brokerly.toc", "## Title: Brokerly\n");
    // Creates Brokerly.toc itself as a folder, so a test for mere existence would wrongly pass
    // here.
    fs::create_directories(classic / "Interface/AddOns/Brokerly/Brokerly.toc");
    fs::create_directories(ptr / "Interface/AddOns/Brokerly");
    write_file(dir / "shared.toc", "## Title: Brokerly\n");
    fs::create_directories(beta / "Interface/AddOns/Brokerly");
    // A linked table of contents counts as installed, unlike a linked SavedVariables file, which
    // is refused.
    fs::create_symlink(dir / "shared.toc", beta / "Interface/AddOns/Brokerly/Brokerly.toc");

    auto sv = [](fs::path const& game) { return (game / "WTF/Account/ACC1/SavedVariables/Brokerly.lua").string(); };
    struct Case {
        char const* name;
        std::string path;
        std::string expected; // the data file, or the error text
        bool ok;
    };
    // The path with no game folder has exactly the five required components, so it passes the
    // shape check and fails only because nothing is left above WTF. With a leading slash the root
    // is left, and the addon is looked for at /Interface/AddOns/Brokerly.
    Case const cases[] = {
        { "addon installed", sv(retail), (retail / "Interface/AddOns/Brokerly/Brokerly_Data.lua").string(), true },
        { "table of contents linked", sv(beta), (beta / "Interface/AddOns/Brokerly/Brokerly_Data.lua").string(), true },
        { "table of contents is a folder", sv(classic),
            "the Brokerly addon is not installed at " + (classic / "Interface/AddOns/Brokerly").string(), false },
        { "table of contents missing", sv(ptr),
            "the Brokerly addon is not installed at " + (ptr / "Interface/AddOns/Brokerly").string(), false },
        { "game folder is the root", "/WTF/Account/A/SavedVariables/Brokerly.lua",
            "the Brokerly addon is not installed at /Interface/AddOns/Brokerly", false },
        { "no game folder in the path", "WTF/Account/A/SavedVariables/Brokerly.lua", "cannot find the game folder above WTF", false },
        { "shape checked first", (retail / "WTF/Account/A/Brokerly.lua").string(), bad_shape, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = addon_data_path(c.path);
        if (c.ok) {
            // Must stop the test on failure, since the next line dereferences the result.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->string(), c.expected);
        } else {
            EXPECT_ERROR(result, c.expected);
        }
    }
}
