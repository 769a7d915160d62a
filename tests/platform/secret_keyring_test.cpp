// Runs inside a private D-Bus session with an unlocked keyring daemon (see
// run_with_keyring.sh); the key must live in the keyring, not in a file.

#include "platform/linux/secret_keys_linux.h"
#include "platform/secret_protection.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;
namespace st = brokerly::settings;
namespace pf = brokerly::platform;
namespace keys = brokerly::platform::linux_keys;
using brokerly::test::read_file;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

fs::path data_folder()
{
    return fs::path(std::getenv("XDG_DATA_HOME")) / "com.brokerly.sync";
}

}

TEST(SecretKeyring, KeepsTheKeyInTheKeyring)
{
    ASSERT_TRUE(keys::session_bus_present()) << "run this test through run_with_keyring.sh";
    auto stored = pf::protect_secret("keyring-held-secret", pf::KeyWait::Patiently);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->starts_with("brk-protected:v1:keyring:")) << *stored;
    EXPECT_EQ(pf::unprotect_secret(*stored, pf::KeyWait::Patiently), "keyring-held-secret");
    EXPECT_FALSE(fs::exists(data_folder() / "secret-key"));

    // The key is found again by a fresh lookup, as the next start would.
    auto first = keys::keyring_key(keys::CreateKey::No, 10s);
    ASSERT_TRUE(first) << first.error();
    auto second = keys::keyring_key(keys::CreateKey::Yes, 10s);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
}

TEST(SecretKeyring, SettingsRoundTripThroughTheKeyring)
{
    auto view = st::save_settings(json { { "keyId", "brk_k" }, { "secret", "typed-by-the-user" } });
    ASSERT_TRUE(view) << view.error();
    auto path = st::settings_file_path();
    ASSERT_TRUE(path) << path.error();
    std::string const member = json::parse(read_file(*path))["secret"];
    EXPECT_TRUE(member.starts_with("brk-protected:v1:keyring:")) << member;
    auto loaded = st::load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->secret.reveal(), "typed-by-the-user");
}
