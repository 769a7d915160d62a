/*
 * Calls the settings commands by name through a headless host, with JSON arguments, to check what
 * the bridge adds: arguments are checked before a command runs, and answers come back as JSON
 * without the secret.
 */
#include "core/identity.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using brokerly::test::HeadlessHost;
using brokerly::test::TempHome;
using nlohmann::json;

TEST(SettingsBridge, GetSettingsOnFirstStartAnswersTheDefaults)
{
    // Declared before the host, so it is destroyed after it and outlasts everything the host does.
    TempHome home;
    HeadlessHost host;
    auto answer = host.call("get_settings", json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"apiUrl":")" + std::string(brokerly::identity::DEFAULT_API_URL) + R"(","keyId":"","hasSecret":false,"savedVariablesPath":"","game":"forever","region":"us","autoUpload":true})");
    EXPECT_TRUE(fs::is_directory(home.config_dir()));
    EXPECT_FALSE(fs::exists(home.config_dir() / "settings.json"));
}

TEST(SettingsBridge, SaveRefusesAWronglyTypedMemberBeforeRunning)
{
    TempHome home;
    HeadlessHost host;
    EXPECT_ERROR(host.call("save_settings", { { "settings", { { "autoUpload", "yes" } } } }),
        "invalid argument `settings` for command `save_settings`: member `autoUpload`: expected a boolean");
    // The type error must stop the call before anything is written; the valid save that follows
    // shows the host still works.
    EXPECT_FALSE(fs::exists(home.config_dir() / "settings.json"));
    auto saved = host.call("save_settings", { { "settings", { { "keyId", "brk_a" }, { "secret", "s3cret-value" } } } });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["hasSecret"], true);
    EXPECT_FALSE(saved->contains("secret"));
}
