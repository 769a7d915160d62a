/*
 * Runs the settings commands directly against a temporary home and checks both the answer and what
 * ends up in settings.json. Most tests save a record, compare the answer as dumped text, then load
 * the file again to see that the stored values agree. The refusal tests look at the file instead,
 * which must be absent or unchanged. The last test needs no home, since it only checks the types
 * of an argument's members.
 */
#include "core/identity.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace st = brokerly::settings;
using brokerly::test::read_file;
using brokerly::test::TempHome;
using brokerly::test::write_file;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string const api = brokerly::identity::DEFAULT_API_URL;

// Builds the expected answer. Members are added in the order the commands give them, because
// callers compare dumps and a different order would fail.
ordered_json view(std::string api_url, std::string key_id, bool has_secret, std::string path, std::string game, std::string region, bool auto_upload)
{
    ordered_json v = ordered_json::object();
    v["apiUrl"] = api_url;
    v["keyId"] = key_id;
    v["hasSecret"] = has_secret;
    v["savedVariablesPath"] = path;
    v["game"] = game;
    v["region"] = region;
    v["autoUpload"] = auto_upload;
    return v;
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own home and
// no settings file. Cases within one test share that home and must reset the file themselves.
class SaveSettings : public ::testing::Test {
protected:
    fs::path file() const { return m_home.config_dir() / "settings.json"; }

    void store(std::string key_id, std::string secret)
    {
        json record = { { "keyId", key_id }, { "secret", secret }, { "autoUpload", true } };
        // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper:
        // the calling test carries on.
        ASSERT_TRUE(st::save_settings(record));
    }

    std::string stored_secret()
    {
        auto settings = st::load_settings();
        EXPECT_TRUE(settings) << settings.error();
        if (!settings)
            return "<unreadable>";
        // The secret is revealed from a fresh load, so this reads what was really stored. Failures
        // return a marker that matches no expected secret, and the text is copied out because the
        // revealed value is local to this function.
        auto secret = settings->secret.reveal();
        EXPECT_TRUE(secret) << secret.error();
        return secret ? std::string(secret->view()) : "<unreadable>";
    }

    TempHome m_home;
};

}

TEST_F(SaveSettings, GetSettingsOnFirstStartAnswersTheDefaults)
{
    auto answer = st::get_settings();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), view(api, "", false, "", "forever", "us", true).dump());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SaveSettings, NormalisesAndChecksTheAddress)
{
    struct Case {
        char const* name;
        json record;
        std::optional<std::string> saved_api_url; // nothing: refused
    };
    // White space only decides whether the address counts as empty: U+3000 plus a space takes the
    // default, while the trailing space after x.example is saved as typed and a leading one is
    // refused. The prefix is matched in lower case only, and "https:/" is one character short of
    // it.
    Case const cases[] = {
        { "empty address takes the default", { { "apiUrl", "" } }, api },
        { "white space address takes the default", { { "apiUrl", "\xE3\x80\x80 " } }, api },
        { "missing address takes the default", json::object(), api },
        { "https:// alone", { { "apiUrl", "https://" } }, "https://" },
        { "kept exactly", { { "apiUrl", "https://x.example/ " } }, "https://x.example/ " },
        { "space before https://", { { "apiUrl", " https://x.example" } }, std::nullopt },
        { "capital HTTPS://", { { "apiUrl", "HTTPS://x.example" } }, std::nullopt },
        { "plain http", { { "apiUrl", "http://x.example" } }, std::nullopt },
        { "too short", { { "apiUrl", "https:/" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a file saved by an earlier case would make the check that a refused
        // address writes nothing fail.
        fs::remove(file());
        auto answer = st::save_settings(c.record);
        if (!c.saved_api_url) {
            EXPECT_ERROR(answer, "the API address must start with https://");
            EXPECT_FALSE(fs::exists(file()));
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        // autoUpload is false here because the record leaves it out; the default of true applies
        // only when no settings have been saved.
        EXPECT_EQ(answer->dump(), view(*c.saved_api_url, "", false, "", "forever", "us", false).dump());
        auto loaded = st::load_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->api_url, *c.saved_api_url);
    }
}

TEST_F(SaveSettings, RefusedAddressLeavesTheFileAlone)
{
    store("brk_a", "secret-one");
    std::string const before = read_file(file());
    // The record also changes the key id, so a partial save would show up in the comparison of the
    // file.
    EXPECT_ERROR(st::save_settings(json { { "apiUrl", "HTTPS://x" }, { "keyId", "brk_b" } }), "the API address must start with https://");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(SaveSettings, KeepsOrDropsTheStoredSecret)
{
    struct Case {
        char const* name;
        char const* key_id;
        char const* secret;
        bool has_secret;
        char const* stored;
    };
    // When no new secret is given, the stored one survives only if the key id is the same after
    // trimming. The id itself is still saved untrimmed, so " brk_a\t" keeps secret-one and is then
    // loaded back with its spaces.
    Case const cases[] = {
        { "same key id with spaces keeps it", " brk_a\t", "", true, "secret-one" },
        { "same key id keeps it", "brk_a", "", true, "secret-one" },
        { "other key id drops it", "brk_b", "", false, "" },
        { "new secret replaces it", "brk_a", "secret-two", true, "secret-two" },
        { "new secret with another key id", "brk_c", "secret-three", true, "secret-three" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the same key id and secret, since the previous case may have
        // replaced or dropped them.
        store("brk_a", "secret-one");
        auto answer = st::save_settings(json { { "keyId", c.key_id }, { "secret", c.secret }, { "autoUpload", true } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), view(api, c.key_id, c.has_secret, "", "forever", "us", true).dump());
        auto loaded = st::load_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->key_id, c.key_id);
        EXPECT_EQ(stored_secret(), c.stored);
        // All the secrets used here begin with "secret-", and the dash keeps the search from
        // matching the member name "secret".
        EXPECT_EQ(read_file(file()).find("secret-"), std::string::npos) << "the secret is stored in the clear";
    }
}

TEST_F(SaveSettings, FailsOnAnUnreadableStoredFileWithoutWriting)
{
    struct Case {
        char const* name;
        std::string text;
        char const* error;
    };
    // Saving reads the stored file first, and a file it cannot read stops the save instead of
    // being overwritten with defaults. Column 19 in the second error is the closing quote of "no",
    // the point where the wrongly typed value ends.
    Case const cases[] = {
        { "byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1" },
        { "autoUpload as a string", "{\"autoUpload\": \"no\"}", "invalid type for `autoUpload`: a string, expected a boolean at line 1 column 19" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.text);
        EXPECT_ERROR(st::save_settings(json { { "keyId", "brk_a" } }), c.error);
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST(SettingsArgument, NamesTheWrongMember)
{
    struct Case {
        char const* name;
        json settings;
        std::optional<std::string> error;
    };
    // Nothing as the error means the argument is accepted. Missing and unknown members pass, but
    // null does not stand for a missing member: a known one must have its exact type.
    Case const cases[] = {
        { "empty object", json::object(), std::nullopt },
        { "all members", { { "apiUrl", "a" }, { "keyId", "" }, { "secret", "" }, { "savedVariablesPath", "" }, { "game", "" }, { "region", "" }, { "autoUpload", false } }, std::nullopt },
        { "unknown members of any type", { { "other", 1 }, { "more", nullptr } }, std::nullopt },
        { "autoUpload as a string", { { "autoUpload", "true" } }, "member `autoUpload`: expected a boolean" },
        { "autoUpload null", { { "autoUpload", nullptr } }, "member `autoUpload`: expected a boolean" },
        { "number for the key id", { { "keyId", 5 } }, "member `keyId`: expected a string" },
        { "null for the secret", { { "secret", nullptr } }, "member `secret`: expected a string" },
        { "boolean for the region", { { "region", true } }, "member `region`: expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st::check_settings_argument(c.settings), c.error);
    }
}
