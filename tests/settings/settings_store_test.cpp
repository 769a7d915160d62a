/*
 * Checks the settings file from both sides, with the white space trimming tested on its own at the
 * end. The fixture gives each test a fresh home; a test puts raw bytes at the settings path, loads
 * them and compares the fields or the exact error text. Writing is checked byte for byte and then
 * loaded back. Absent and blank values may become defaults, while a file that cannot be read is
 * refused as a whole rather than replaced by defaults.
 */
#include "core/identity.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "settings/white_space.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
namespace st = brokerly::settings;
using brokerly::test::read_file;
using brokerly::test::TempHome;
using brokerly::test::write_file;
using nlohmann::json;

namespace {

// The expected values in the order of the file's members. The secret is plain text here, whereas
// the loaded settings hand theirs out through reveal(), which can fail.
struct Plain {
    std::string api_url;
    std::string key_id;
    std::string secret;
    std::string saved_variables_path;
    std::string game;
    std::string region;
    bool auto_upload;
};

void expect_settings(st::Settings const& got, Plain const& want)
{
    EXPECT_EQ(got.api_url, want.api_url);
    EXPECT_EQ(got.key_id, want.key_id);
    auto secret = got.secret.reveal();
    // ASSERT_TRUE in a helper leaves the helper, not the test that called it; the fields below
    // then go unchecked but the test still fails.
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(secret->view(), want.secret);
    EXPECT_EQ(got.saved_variables_path, want.saved_variables_path);
    EXPECT_EQ(got.game, want.game);
    EXPECT_EQ(got.region, want.region);
    EXPECT_EQ(got.auto_upload, want.auto_upload);
}

std::string const api = brokerly::identity::DEFAULT_API_URL;

class SettingsStore : public ::testing::Test {
protected:
    fs::path file() const { return m_home.config_dir() / "settings.json"; }
    TempHome m_home;
};

}

TEST_F(SettingsStore, FirstStartGivesDefaultsAndCreatesOnlyTheFolder)
{
    auto settings = st::load_settings();
    ASSERT_TRUE(settings) << settings.error();
    // With no file at all autoUpload is true. A file that merely lacks the member gives false, as
    // the cases of the next test show.
    expect_settings(*settings, { api, "", "", "", "forever", "us", true });
    EXPECT_TRUE(fs::is_directory(m_home.config_dir()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, LoadsAndNormalises)
{
    struct Case {
        char const* name;
        std::string text;
        Plain expected;
    };
    // Blank apiUrl, game and region become defaults, but nothing is trimmed: " g" stays " g". The
    // key id, secret and path have no default to fall back on, so a path of one space stays one
    // space.
    Case const cases[] = {
        { "key id alone", R"({"keyId": "brk_a"})", { api, "brk_a", "", "", "forever", "us", false } },
        { "game of two spaces", R"({"game": "  ", "autoUpload": true})", { api, "", "", "", "forever", "us", true } },
        { "Unicode white space is blank", "{\"apiUrl\": \"\\u00a0\\u2003\\t\", \"region\": \"\xE3\x80\x80\\u2029\", \"game\": \"\xC2\x85\"}",
            { api, "", "", "", "forever", "us", false } },
        { "other texts kept exactly", R"({"apiUrl": " https://x ", "keyId": " k ", "secret": " s ", "savedVariablesPath": " ", "game": " g", "region": "EU "})",
            { " https://x ", " k ", " s ", " ", " g", "EU ", false } },
        { "unknown members ignored", "\n {\"extra\": [1, {\"a\": null}], \"region\": \"eu\", \"x\": null}\n\n",
            { api, "", "", "", "forever", "eu", false } },
        { "all seven", "{\n  \"apiUrl\": \"https://a.example\",\n  \"keyId\": \"brk_k\",\n  \"secret\": \"plain\",\n  \"savedVariablesPath\": \"C:\\\\W\\\\Brokerly.lua\",\n  \"game\": \"classic\",\n  \"region\": \"eu\",\n  \"autoUpload\": true\n}",
            { "https://a.example", "brk_k", "plain", "C:\\W\\Brokerly.lua", "classic", "eu", true } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.text);
        auto settings = st::load_settings();
        ASSERT_TRUE(settings) << settings.error();
        expect_settings(*settings, c.expected);
    }
}

TEST_F(SettingsStore, RefusesAnUnreadableFileWhole)
{
    struct Case {
        char const* name;
        std::string text;
        char const* error;
    };
    // A type error points at the last character of the value: in {"game": null} the null fills
    // columns 10 to 13, hence column 13. A duplicate points at the closing quote of the repeated
    // name, and is refused even when both values agree. Text that is not UTF-8 is refused without
    // a position.
    Case const cases[] = {
        { "byte-order mark", "\xEF\xBB\xBF{\"keyId\": \"a\"}", "expected value at line 1 column 1" },
        { "autoUpload as a string", "{\n  \"autoUpload\": \"true\"\n}", "invalid type for `autoUpload`: a string, expected a boolean at line 2 column 22" },
        { "duplicate member", "{\n  \"keyId\": \"a\",\n  \"keyId\": \"a\"\n}", "duplicate member `keyId` at line 3 column 9" },
        { "null for a text", "{\"game\": null}", "invalid type for `game`: null, expected a string at line 1 column 13" },
        { "number for a text", "{\"keyId\": 12}", "invalid type for `keyId`: integer `12`, expected a string at line 1 column 12" },
        { "not an object", "[]", "invalid type: an array, expected an object at line 1 column 1" },
        { "not UTF-8", "{\"keyId\": \"\xFF\"}", "stream did not contain valid UTF-8" },
        { "a lone surrogate in UTF-8", "{\"keyId\": \"\xED\xA0\x80\"}", "stream did not contain valid UTF-8" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.text);
        EXPECT_ERROR(st::load_settings(), c.error);
        // A refused load must leave the file's bytes as they were, so that the user's settings can
        // still be repaired by hand.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST_F(SettingsStore, UnknownMembersAreIgnoredWhateverTheyHold)
{
    // The repeated "x" and the numbers beyond the range of a double would be errors if unknown
    // members were checked like known ones.
    write_file(file(), R"({"keyId":"k","extra":{"x":1,"x":2},"more":[1e999,-1e999],"game":"classic-era"})");
    auto settings = st::load_settings();
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->key_id, "k");
    EXPECT_EQ(settings->game, "classic-era");
}

TEST_F(SettingsStore, TypeErrorsNameTheMemberButNotTheValue)
{
    write_file(file(), R"({"keyId":"k","autoUpload":"hunter2-secret-put-in-the-wrong-place"})");
    auto settings = st::load_settings();
    ASSERT_FALSE(settings);
    // Column 65 is the closing quote of the misplaced text: it opens at column 27 and holds 37
    // characters. The message gives the kind and the place, so a secret typed into the wrong
    // member does not reach a log or the screen through it.
    EXPECT_EQ(settings.error(), "invalid type for `autoUpload`: a string, expected a boolean at line 1 column 65");
}

TEST_F(SettingsStore, RefusesBadSyntaxNamingThePlaceButNotTheText)
{
    // In order: a second value, stray text after the object, an empty file, a raw control byte
    // inside a string, and a string without an end. The empty file is an error, unlike a missing
    // one, which gives defaults.
    for (char const* text : { "{} {}", "{\"keyId\": \"a\"}\nx", "", "{\"secret\": \"hunter2\x01\"}", "{\"secret\": \"hunter2" }) {
        SCOPED_TRACE(text);
        write_file(file(), text);
        auto settings = st::load_settings();
        ASSERT_FALSE(settings);
        EXPECT_NE(settings.error().find("line "), std::string::npos) << settings.error();
        EXPECT_EQ(settings.error().find("hunter2"), std::string::npos) << settings.error();
    }
}

TEST_F(SettingsStore, WritesTheExactFormat)
{
    st::Settings settings;
    settings.api_url = "https://a.example/";
    settings.key_id = " brk_k ";
    settings.saved_variables_path = "C:\\Games\\\"W\"\n\x01\x1f\x7f é";
    settings.game = "classic";
    settings.region = "eu";
    settings.auto_upload = false;
    ASSERT_TRUE(st::write_settings(settings));
    // The member order, the two-space indent and the missing final newline are all part of the
    // expected format. The secret was not set and is still written, as an empty string.
    EXPECT_EQ(read_file(file()),
        "{\n"
        "  \"apiUrl\": \"https://a.example/\",\n"
        "  \"keyId\": \" brk_k \",\n"
        "  \"secret\": \"\",\n"
        "  \"savedVariablesPath\": \"C:\\\\Games\\\\\\\"W\\\"\\n\\u0001\\u001f\x7f é\",\n"
        "  \"game\": \"classic\",\n"
        "  \"region\": \"eu\",\n"
        "  \"autoUpload\": false\n"
        "}");
    auto loaded = st::load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    // The spaces around the key id survive the round trip.
    expect_settings(*loaded, { "https://a.example/", " brk_k ", "", settings.saved_variables_path, "classic", "eu", false });
    EXPECT_FALSE(fs::exists(m_home.config_dir() / "settings.json.tmp"));
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        char const* name;
        std::string text;
        std::string trimmed;
    };
    // Only the ends are trimmed, so the space in "a b" stays. U+200B has no White_Space property
    // and therefore counts as text. Bytes that are not valid UTF-8 also count as text: in "\xFF
    // \xC2" they stand at both ends and shield the space between them.
    Case const cases[] = {
        { "ASCII", " \t\r\n\v\fa b\t", "a b" },
        { "no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x" },
        { "zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx" },
        { "next line and separators", "\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9", "x" },
        { "only white space", "\xE1\x9A\x80\xE2\x80\x8A\xE2\x81\x9F", "" },
        { "ill-formed bytes stop the trim", "\xFF \xC2", "\xFF \xC2" },
        { "four-byte letters kept", " \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st::trim_white_space(c.text), c.trimmed);
    }
}
