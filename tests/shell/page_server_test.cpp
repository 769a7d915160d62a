#include "core/event_sink.h"
#include "core/identity.h"
#include "gamefiles/gamefiles_commands.h"
#include "gamefiles/scan_watcher.h"
#include "shell/app_state.h"
#include "shell/exit_sequence.h"
#include "shell/page_server.h"
#include "shell/program_constants.h"
#include "shell/start_options.h"
#include "shell/task_runner.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using brokerly::EmbeddedFile;
using brokerly::shell::PageServer;

namespace {

EmbeddedFile const page_files[] = {
    { "index.html", "<!doctype html>" },
    { "assets/index.js", "export {};" },
    { "assets/index.css", "body {}" },
};

}

TEST(PageServer, ServesThePagesFilesWithTheirHeaders)
{
    struct Case {
        char const* uri;
        char const* path;
        char const* bytes;
        char const* content_type;
    };
    Case const cases[] = {
        { "brokerly://app/index.html", "index.html", "<!doctype html>", "text/html; charset=utf-8" },
        { "brokerly://app/", "index.html", "<!doctype html>", "text/html; charset=utf-8" },
        { "brokerly://app/assets/index.js", "assets/index.js", "export {};", "text/javascript; charset=utf-8" },
        { "brokerly://app/assets/index.css?v=2#top", "assets/index.css", "body {}", "text/css; charset=utf-8" },
        { "brokerly://app/probe/Brokerly.lua", "probe/Brokerly.lua", "x = 1", "text/plain; charset=utf-8" },
        { "brokerly://app/probe/notes.txt", "probe/notes.txt", "é", "text/plain; charset=utf-8" },
        { "brokerly://app/probe/data", "probe/data", "\x01", "application/octet-stream" },
    };
    std::vector<EmbeddedFile> const extra = { { "probe/Brokerly.lua", "x = 1" }, { "probe/notes.txt", "é" }, { "probe/data", "\x01" } };
    PageServer const server(page_files, extra);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = server.serve(c.uri);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->path, c.path);
        EXPECT_EQ(response->bytes, c.bytes);
        EXPECT_STREQ(response->content_type, c.content_type);
        using Headers = std::vector<std::pair<std::string, std::string>>;
        Headers const expected = {
            { "Content-Type", c.content_type },
            { "Content-Security-Policy", "default-src 'self'; style-src 'self'; img-src 'self' data:" },
            { "X-Content-Type-Options", "nosniff" },
        };
        EXPECT_EQ(Headers(response->headers.begin(), response->headers.end()), expected);
    }
}

TEST(PageServer, FindsNothingOutsideThePage)
{
    char const* const uris[] = { "brokerly://app/missing.html", "brokerly://app/assets/", "brokerly://app/Index.html",
        "brokerly://app/./index.html", "brokerly://app/assets/../index.html", "brokerly://app", "brokerly://apps/index.html",
        "brokerly://other/index.html", "https://brokerly.app/index.html", "file:///index.html", "" };
    std::vector<std::string> served;
    PageServer const server(page_files, {}, [&](std::string_view path) { served.emplace_back(path); });
    for (auto const* uri : uris) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(server.serve(uri).has_value());
    }
    // A file of the page's own origin that is missing is still told as asked
    // for; other addresses are not the page's at all.
    std::vector<std::string> const expected = { "missing.html", "assets/", "Index.html", "./index.html", "assets/../index.html" };
    EXPECT_EQ(served, expected);
}

TEST(PageServer, TellsEveryFileServed)
{
    std::vector<std::string> served;
    PageServer const server(page_files, {}, [&](std::string_view path) { served.emplace_back(path); });
    ASSERT_TRUE(server.serve("brokerly://app/").has_value());
    ASSERT_TRUE(server.serve("brokerly://app/assets/index.js").has_value());
    EXPECT_EQ(served, (std::vector<std::string> { "index.html", "assets/index.js" }));
}

TEST(PageOrigin, IsTheProgramsOwnOrADevelopmentServers)
{
    using brokerly::shell::page_origin;
    EXPECT_EQ(page_origin(), "brokerly://app");
    EXPECT_EQ(page_origin("http://localhost:1420"), "http://localhost:1420");
    EXPECT_EQ(page_origin("http://localhost:1420///"), "http://localhost:1420");

    using brokerly::shell::is_own_uri;
    EXPECT_TRUE(is_own_uri("brokerly://app/index.html", "brokerly://app"));
    EXPECT_TRUE(is_own_uri("brokerly://app/", "brokerly://app"));
    EXPECT_FALSE(is_own_uri("brokerly://app", "brokerly://app"));
    EXPECT_FALSE(is_own_uri("brokerly://app.example/", "brokerly://app"));
    EXPECT_FALSE(is_own_uri("brokerly://app:80/", "brokerly://app"));
    EXPECT_FALSE(is_own_uri("Brokerly://app/", "brokerly://app"));
}

TEST(ProgramConstants, NameTheSystemTheyAreFor)
{
    using brokerly::shell::PageOs;
    using brokerly::shell::program_constants_script;
    std::string const constants = std::string("{\"version\":\"") + brokerly::identity::version + "\",\"siteHost\":\"" + brokerly::identity::SITE_HOST
        + "\",\"siteUrl\":\"" + brokerly::identity::SITE_URL + "\",\"defaultApiUrl\":\"" + brokerly::identity::DEFAULT_API_URL + "\",\"os\":";
    EXPECT_EQ(program_constants_script(PageOs::Linux),
        "Object.defineProperty(window, \"__brokerlyProgram\", { value: Object.freeze(" + constants + "\"linux\"}) });");
    EXPECT_EQ(program_constants_script(PageOs::Windows),
        "Object.defineProperty(window, \"__brokerlyProgram\", { value: Object.freeze(" + constants + "\"windows\"}) });");
}

TEST(StartOptions, TakesATestBuildsOptionOutOfTheArguments)
{
    std::string program = "brokerly-sync", automation = "--automation", hidden = "--hidden";
    char* argv[] = { program.data(), automation.data(), hidden.data(), automation.data(), nullptr };
    int argc = 4;
    EXPECT_TRUE(brokerly::shell::take_option(argc, argv, "--automation"));
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[1]), "--hidden");
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_FALSE(brokerly::shell::take_option(argc, argv, "--automation"));
    EXPECT_EQ(argc, 2);
}

namespace {

class NoEvents final : public brokerly::EventSink {
public:
    void emit(std::string_view, nlohmann::json const&) override {}
};

}

TEST(ExitSequence, StopsTheWatcherForgetsAPairingAndWaitsForTasks)
{
    brokerly::test::TempDir game;
    auto const folder = game / "_retail_" / "WTF" / "Account" / "ME" / "SavedVariables";
    std::filesystem::create_directories(folder);
    auto const file = folder / "Brokerly.lua";
    std::ofstream(file) << "BrokerlyDB = {}\n";
    NoEvents events;
    brokerly::shell::AppState state;
    ASSERT_TRUE(brokerly::gamefiles::watch_file(file.string(), state.watch, events));
    (void)state.pairing.token.with([](std::optional<std::string>& token) -> brokerly::Result<brokerly::Done> {
        token = "pairing token";
        return brokerly::Done {};
    });
    brokerly::shell::TaskRunner tasks;
    std::atomic<bool> finished { false };
    tasks.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });

    EXPECT_TRUE(brokerly::shell::wind_down(state, tasks));
    EXPECT_TRUE(finished);
    EXPECT_EQ(state.watch.watcher.take(), nullptr);
    EXPECT_EQ(state.pairing.token.take(), std::nullopt);
}

TEST(ExitSequence, GivesUpOnATaskStillWaitingAfterTheGrace)
{
    brokerly::shell::AppState state;
    brokerly::shell::TaskRunner tasks;
    auto const release = std::make_shared<std::atomic<bool>>(false);
    tasks.run([release] {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(brokerly::shell::wind_down(state, tasks, std::chrono::milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    release->store(true);
    EXPECT_TRUE(tasks.wait_idle(std::chrono::seconds(10)));
}
