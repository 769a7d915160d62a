#include "settings/settings_store.h"
#include "shell/diagnostics.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using brokerly::shell::get_diagnostics;
using brokerly::shell::shortened_home;

TEST(Diagnostics, HomeFolderIsShortened)
{
    struct Case {
        char const* name;
        char const* path;
        char const* expected;
    } const cases[] = {
        { "under home", "/home/me/Games/wow/Brokerly.lua", "~/Games/wow/Brokerly.lua" },
        { "home itself", "/home/me", "~" },
        { "a neighbour's folder with the same start", "/home/meg/Brokerly.lua", "/home/meg/Brokerly.lua" },
        { "elsewhere", "/mnt/games/Brokerly.lua", "/mnt/games/Brokerly.lua" },
        { "empty", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortened_home(c.path, fs::path("/home/me/")), c.expected);
    }
    EXPECT_EQ(shortened_home("/home/me/x", std::nullopt), "/home/me/x");
}

TEST(Diagnostics, TellWhereTheSecretIsKeptButNeitherSecretNorKeyId)
{
    brokerly::test::TempHome home;
    brokerly::settings::Settings settings;
    settings.key_id = "brk_0123456789abcdef";
    settings.secret = brokerly::settings::Secret::from_plain("diagnostics-secret-value");
    settings.saved_variables_path = (home.path() / "wow/_retail_/WTF/Account/ME/SavedVariables/Brokerly.lua").string();
    brokerly::settings::normalise(settings);
    ASSERT_TRUE(brokerly::settings::write_settings(settings));

    brokerly::test::HeadlessHost host;
    auto facts = get_diagnostics(host);
    ASSERT_TRUE(facts) << facts.error();
    auto const text = facts->dump();
    EXPECT_EQ((*facts)["watchedPath"], "~/wow/_retail_/WTF/Account/ME/SavedVariables/Brokerly.lua");
    EXPECT_EQ((*facts)["watching"], false);
    EXPECT_EQ((*facts)["webEngine"], "none");
    EXPECT_TRUE((*facts)["secretKept"] == "the desktop keyring" || (*facts)["secretKept"] == "the key file") << text;
    EXPECT_EQ(text.find("diagnostics-secret-value"), std::string::npos);
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
}

// On Linux the environment is one of the system's proxy settings.
#ifndef _WIN32
TEST(Diagnostics, NameTheProxyOfTheServiceWithoutItsCredentials)
{
    brokerly::test::TempHome home;
    brokerly::test::ScopedEnv proxy("https_proxy", "http://ann:hunter22@proxy.example:3128");
    brokerly::test::ScopedEnv bypass("no_proxy", "");
    auto line = brokerly::shell::proxy_in_use();
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "http://proxy.example:3128");
}
#endif

}
