#include "core/base64.h"
#include "platform/secret_memory.h"
#include "platform/secret_protection.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

namespace pf = brokerly::platform;
namespace st = brokerly::settings;
using brokerly::base64_decode;
using brokerly::base64_encode;
using brokerly::Result;
using brokerly::test::read_file;
using brokerly::test::TempHome;
using brokerly::test::write_file;
using nlohmann::json;

namespace {

constexpr char const* unreadable = "the stored secret cannot be read on this account; enter the secret again in the settings";

std::string stored_secret_member(TempHome const& home)
{
    return json::parse(read_file(home.config_dir() / "settings.json"))["secret"].get<std::string>();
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

// What another program of the same user might have protected: the same
// API, but with entropy of its own mixed in.
std::string protected_elsewhere(std::string_view plain)
{
    DATA_BLOB in { static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data())) };
    char entropy_text[] = "another program's entropy";
    DATA_BLOB entropy { sizeof entropy_text - 1, reinterpret_cast<BYTE*>(entropy_text) };
    DATA_BLOB out {};
    if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::string stored = base64_encode({ reinterpret_cast<char const*>(out.pbData), out.cbData });
    ::LocalFree(out.pbData);
    return stored;
}

}

TEST(SecretProtectionWindows, RoundTripInBase64OfTheProtectedBytes)
{
    for (std::string const plain : { "Plain-Secret_123", "a secret with ü and 数据 in it" }) {
        SCOPED_TRACE(plain);
        auto first = pf::protect_secret(plain, pf::KeyWait::Briefly);
        ASSERT_TRUE(first) << first.error();
        auto second = pf::protect_secret(plain, pf::KeyWait::Patiently);
        ASSERT_TRUE(second) << second.error();
        // Nothing around the Base64, and never the same text twice.
        EXPECT_TRUE(base64_decode(*first));
        EXPECT_NE(*first, *second);
        EXPECT_TRUE(pf::is_protected_secret(*first));
        EXPECT_EQ(first->find("Secret"), std::string::npos);

        EXPECT_EQ(pf::unprotect_secret(*first, pf::KeyWait::Briefly), plain);
        EXPECT_EQ(pf::unprotect_secret(*second, pf::KeyWait::Patiently), plain);
    }
}

TEST(SecretProtectionWindows, PlainSecretsAreNotTakenForProtectedOnes)
{
    // Secrets as an older file holds them, Base64 among them.
    for (char const* plain : { "old-plain-secret", "AAAA", "QUJDRA==", "0123456789abcdef0123456789abcdef", "" }) {
        SCOPED_TRACE(plain);
        EXPECT_FALSE(pf::is_protected_secret(plain));
    }
}

TEST(SecretProtectionWindows, ValuesThisAccountCannotOpenAreRefused)
{
    auto good = pf::protect_secret("secret-of-another-account", pf::KeyWait::Patiently);
    ASSERT_TRUE(good) << good.error();
    std::string bytes = *base64_decode(*good);
    std::string damaged = bytes;
    damaged[damaged.size() - 5] ^= 0x5A;

    struct Case {
        char const* name;
        std::string stored;
    };
    Case const cases[] = {
        { "protected bytes changed", base64_encode(damaged) },
        { "protected bytes cut short", base64_encode(bytes.substr(0, bytes.size() - 20)) },
        { "protected with entropy the program does not use", protected_elsewhere("secret-of-another-account") },
        { "a value protected on Linux", "brk-protected:v1:keyring:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stored.empty());
        // Taken for protected, so never sent as if it were the secret.
        EXPECT_TRUE(pf::is_protected_secret(c.stored));
        auto why = pf::UnprotectFailure::KeyUnreachable;
        auto opened = pf::unprotect_secret(c.stored, pf::KeyWait::Patiently, &why);
        ASSERT_FALSE(opened);
        EXPECT_EQ(why, pf::UnprotectFailure::KeyRefused);
        EXPECT_EQ(opened.error().find("secret-of"), std::string::npos) << opened.error();
    }
}

TEST(SettingsSecretWindows, SavedProtectedAndReadBack)
{
    TempHome home;
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "Plain-Secret_123" } }));
    std::string const stored = stored_secret_member(home);
    EXPECT_TRUE(base64_decode(stored)) << stored;
    EXPECT_EQ(read_file(home.config_dir() / "settings.json").find("Plain-Secret_123"), std::string::npos);
    EXPECT_EQ(revealed(), "Plain-Secret_123");
}

TEST(SettingsSecretWindows, PlainSecretFromAnOlderFileIsUsedAndProtectedAtTheNextWrite)
{
    TempHome home;
    write_file(home.config_dir() / "settings.json", R"({"keyId": "brk_a", "secret": "old-plain-secret", "autoUpload": true})");
    EXPECT_EQ(revealed(), "old-plain-secret");

    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "" }, { "autoUpload", true } }));
    EXPECT_TRUE(pf::is_protected_secret(stored_secret_member(home)));
    EXPECT_EQ(read_file(home.config_dir() / "settings.json").find("old-plain-secret"), std::string::npos);
    EXPECT_EQ(revealed(), "old-plain-secret");
}

TEST(SettingsSecretWindows, AValueThisAccountCannotOpenIsRefusedAndKept)
{
    TempHome home;
    std::string const foreign = protected_elsewhere("secret-of-another-program");
    ASSERT_FALSE(foreign.empty());
    json file = { { "keyId", "brk_a" }, { "secret", foreign }, { "game", "classic" } };
    write_file(home.config_dir() / "settings.json", file.dump(2));

    // The form still shows, with the secret marked as stored.
    auto view = st::get_settings();
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["hasSecret"], true);
    EXPECT_ERROR(revealed(), unreadable);

    // Saving other changes keeps the value as it was; a new secret replaces it.
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "" }, { "region", "eu" } }));
    EXPECT_EQ(stored_secret_member(home), foreign);
    ASSERT_TRUE(st::save_settings(json { { "keyId", "brk_a" }, { "secret", "entered-again" } }));
    EXPECT_EQ(revealed(), "entered-again");
}

TEST(SecretMemoryWindows, HoldsCopiesAndShrinks)
{
    auto secret = pf::SecretBytes::copy_of("0123456789");
    EXPECT_EQ(secret, "0123456789");
    secret.shrink(4);
    EXPECT_EQ(secret, "0123");
    pf::SecretBytes moved = std::move(secret);
    EXPECT_EQ(moved, "0123");
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(pf::SecretBytes(3).view(), std::string_view("\0\0\0", 3));
    pf::SecretBytes large(100000);
    EXPECT_EQ(large.size(), 100000u);
}
