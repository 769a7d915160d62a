// A session bus that accepts the connection and then never answers: the
// window's thread must not wait on it, the save ends, and the secret is
// still protected.

#include "platform/secret_protection.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "shell/dispatch.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace st = brokerly::settings;
using brokerly::Result;
using brokerly::test::HeadlessHost;
using brokerly::test::read_file;
using brokerly::test::ScopedEnv;
using brokerly::test::TempDir;
using brokerly::test::TempHome;
using nlohmann::json;
using nlohmann::ordered_json;

TEST(SecretStall, SaveWaitsForABusThatNeverAnswersOffTheWindowThread)
{
    TempDir socket_dir;
    std::string const socket_path = (socket_dir / "bus").string();
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    TempHome home;
    ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);

    // The save runs as a task: while it waits for the keyring, the window's
    // thread answers other commands at once.
    HeadlessHost host;
    auto const started = std::chrono::steady_clock::now();
    std::optional<Result<ordered_json>> saved;
    brokerly::shell::dispatch(host, "save_settings",
        json { { "settings", { { "keyId", "brk_k" }, { "secret", "typed-while-the-bus-hangs" } } } },
        [&](Result<ordered_json> result) { saved = std::move(result); });
    EXPECT_FALSE(saved.has_value()) << "the save answered on the window's thread";
    auto const view = host.call("get_settings", json::object(), std::chrono::seconds(1));
    EXPECT_TRUE(view) << view.error();
    EXPECT_FALSE(saved.has_value()) << "the keyring was not waited for";

    // The keyring gets its long wait, not forever; the secret then goes to
    // the key file.
    ASSERT_TRUE(host.pump_until([&] { return saved.has_value(); }, std::chrono::seconds(40)));
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(*saved) << saved->error();
    EXPECT_LT(waited, std::chrono::seconds(30));

    auto path = st::settings_file_path();
    ASSERT_TRUE(path) << path.error();
    std::string const member = json::parse(read_file(*path))["secret"];
    EXPECT_TRUE(member.starts_with("brk-protected:v1:keyfile:")) << member;
    auto loaded = st::load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->secret.reveal(), "typed-while-the-bus-hangs");
    ::close(listener);
}
