#include "core/base64.h"
#include "platform/linux/secret_keys_linux.h"
#include "platform/secret_protection.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
namespace st = brokerly::settings;
namespace pf = brokerly::platform;
namespace keys = brokerly::platform::linux_keys;
using brokerly::base64_decode;
using brokerly::base64_encode;
using brokerly::Result;
using brokerly::test::read_file;
using brokerly::test::ScopedEnv;
using brokerly::test::TempHome;
using brokerly::test::write_file;
using nlohmann::json;

namespace {

constexpr char const* unreadable = "the stored secret cannot be read on this account; enter the secret again in the settings";

// A home whose data folder (where the key file lives) is its own.
class Home {
public:
    Home()
        : m_data("XDG_DATA_HOME", (m_home.path() / "data").string())
    {
    }
    fs::path settings_file() const { return m_home.config_dir() / "settings.json"; }
    fs::path key_file() const { return m_home.path() / "data" / "com.brokerly.sync" / "secret-key"; }

private:
    TempHome m_home;
    ScopedEnv m_data;
};

std::string stored_secret_member(fs::path const& settings_file)
{
    return json::parse(read_file(settings_file))["secret"].get<std::string>();
}

Result<std::string> revealed()
{
    auto settings = st::load_settings();
    if (!settings)
        return brokerly::fail("load: " + settings.error());
    auto secret = settings->secret.reveal();
    if (!secret)
        return brokerly::fail(secret.error());
    return std::string(secret->view());
}

mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}

TEST(SecretProtection, KeyFileRoundTrip)
{
    Home home;
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "Plain-Secret_123" } }));
    std::string const first = stored_secret_member(home.settings_file());
    EXPECT_TRUE(first.starts_with("brk-protected:v1:keyfile:")) << first;
    EXPECT_EQ(read_file(home.settings_file()).find("Plain-Secret_123"), std::string::npos);
    EXPECT_EQ(revealed(), "Plain-Secret_123");

    EXPECT_EQ(mode_of(home.key_file()), 0600u);
    EXPECT_EQ(mode_of(home.key_file().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(home.key_file()), 32u);

    // A fresh nonce every time: the same secret never looks the same twice.
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "Plain-Secret_123" } }));
    std::string const second = stored_secret_member(home.settings_file());
    EXPECT_NE(first, second);
    EXPECT_EQ(revealed(), "Plain-Secret_123");
}

TEST(SecretProtection, PlainSecretFromAnOlderFileIsProtectedAtTheNextWrite)
{
    Home home;
    write_file(home.settings_file(), R"({"keyId": "brk_a", "secret": "old-plain-secret", "autoUpload": true})");
    EXPECT_EQ(revealed(), "old-plain-secret");
    auto view = st::get_settings();
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["hasSecret"], true);

    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "" }, { "autoUpload", true } }));
    EXPECT_TRUE(stored_secret_member(home.settings_file()).starts_with("brk-protected:v1:keyfile:"));
    EXPECT_EQ(read_file(home.settings_file()).find("old-plain-secret"), std::string::npos);
    EXPECT_EQ(revealed(), "old-plain-secret");
}

TEST(SecretProtection, TypedTextThatLooksProtectedIsStillASecret)
{
    Home home;
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "brk-protected:v1:keyfile:AAAA" } }));
    EXPECT_EQ(revealed(), "brk-protected:v1:keyfile:AAAA");
}

TEST(SecretProtection, UnreadableValueKeepsTheSettingsWorking)
{
    Home original;
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "secret-of-another-account" }, { "game", "classic" } }));
    std::string const protected_text = stored_secret_member(original.settings_file());
    std::string const copied = read_file(original.settings_file());

    struct Case {
        char const* name;
        std::string stored;
    };
    std::string tampered = protected_text;
    tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
    Case const cases[] = {
        { "a file from another account", protected_text },
        { "a value changed in the file", tampered },
        { "a later format", "brk-protected:v9:elsewhere:AAAA" },
        { "damaged Base64", "brk-protected:v1:keyfile:not base64!" },
        { "too short to hold anything", "brk-protected:v1:keyfile:AAAA" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Home other;
        json file = json::parse(copied);
        file["secret"] = c.stored;
        write_file(other.settings_file(), file.dump(2));

        // The form still shows, with the secret marked as stored.
        auto view = st::get_settings();
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["hasSecret"], true);
        EXPECT_EQ((*view)["game"], "classic");
        EXPECT_ERROR(revealed(), unreadable);

        // Saving other changes keeps the protected text exactly: it may
        // open again (a keyring unlocked, a key file restored).
        ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "" }, { "region", "eu" } }));
        EXPECT_EQ(stored_secret_member(other.settings_file()), c.stored);
        EXPECT_EQ(st::load_settings()->region, "eu");

        // A new secret replaces it.
        ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "entered-again" } }));
        EXPECT_EQ(revealed(), "entered-again");
    }
}

TEST(SecretProtection, ErrorsNeverCarryTheSecret)
{
    Home home;
    auto protected_text = pf::protect_secret("the-secret-itself", pf::KeyWait::Patiently);
    ASSERT_TRUE(protected_text) << protected_text.error();
    std::string tampered = *protected_text;
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
    auto opened = pf::unprotect_secret(tampered, pf::KeyWait::Patiently);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().find("the-secret"), std::string::npos);
    EXPECT_EQ(pf::unprotect_secret(*protected_text, pf::KeyWait::Briefly), "the-secret-itself");
}

TEST(SecretKeyFile, RacersCreatingItAgreeOnOneKey)
{
    Home home;
    auto path = keys::key_file_path();
    ASSERT_TRUE(path) << path.error();
    std::vector<std::future<Result<keys::Key>>> racers;
    for (int i = 0; i < 8; ++i)
        racers.push_back(std::async(std::launch::async, [&] { return keys::read_or_create_key_file(*path); }));
    std::optional<keys::Key> first;
    for (auto& racer : racers) {
        auto key = racer.get();
        ASSERT_TRUE(key) << key.error();
        if (!first)
            first = *key;
        EXPECT_EQ(*key, *first);
    }
    // Only the key itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 1);
}

TEST(SecretKeyFile, RefusesADamagedKeyAndTightensALooseOne)
{
    Home home;
    auto path = keys::key_file_path();
    ASSERT_TRUE(path) << path.error();
    write_file(*path, "short");
    EXPECT_ERROR(keys::read_or_create_key_file(*path), "the key file is damaged");
    EXPECT_EQ(read_file(*path), "short");

    write_file(*path, std::string(32, 'k'));
    fs::permissions(*path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto key = keys::read_key_file(*path);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_EQ(key->front(), 'k');
}

TEST(SecretKeyFile, StaleTemporaryFilesOfAKilledCreationAreRemoved)
{
    Home home;
    auto const path = keys::key_file_path();
    ASSERT_TRUE(path) << path.error();
    auto const stale = path->parent_path() / "secret-key.0123456789abcdef.tmp";
    auto const fresh = path->parent_path() / "secret-key.fedcba9876543210.tmp";
    auto const other = path->parent_path() / "notes.0123456789abcdef.tmp";
    for (auto const& file : { stale, fresh, other })
        write_file(file, std::string(32, 'k'));
    auto const long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(stale, long_ago);
    fs::last_write_time(other, long_ago);

    ASSERT_TRUE(keys::read_or_create_key_file(*path));
    EXPECT_FALSE(fs::exists(stale));
    // One just made may belong to a creation under way in another process.
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
}

TEST(SecretBase64, DecodesOnlyCanonicalText)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    Case const cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { std::string("\xff\xfe\x00", 3), "//4A" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
    for (char const* bad : { "Zg=", "Zh==", "Z===", "Zm9v\n", "Zm-v", "=Zg=" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}
