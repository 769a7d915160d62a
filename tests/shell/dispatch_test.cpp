#include "shell/command_table.h"
#include "shell/dispatch.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using brokerly::test::HeadlessHost;

TEST(CommandTable, HoldsEveryCommandOnce)
{
    char const* const names[] = { "get_settings", "save_settings", "detect_saved_variables", "read_scan_file", "watch_file",
        "open_site_url", "price_table_path", "check_key", "upload_scan", "upload_observations", "upload_ledger",
        "upload_sightings", "upload_pvp_points", "refresh_price_tables", "check_for_update", "pair_start", "pair_poll",
        "pair_cancel", "get_autostart", "set_autostart", "notify_user", "game_running", "get_diagnostics", "proxy_in_use", "copy_to_clipboard" };
    ASSERT_EQ(brokerly::shell::command_table().size(), std::size(names));
    for (auto const* name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(brokerly::shell::find_command(name), nullptr);
    }
}

TEST(Dispatch, RefusesBeforeAnyCommandRuns)
{
    struct Case {
        char const* name;
        char const* command;
        nlohmann::json args;
        char const* error;
    };
    Case const cases[] = {
        { "unknown name", "launch_rockets", nlohmann::json::object(), "unknown command `launch_rockets`" },
        { "name in capitals", "GET_SETTINGS", nlohmann::json::object(), "unknown command `GET_SETTINGS`" },
        { "a letter missing", "get_setting", nlohmann::json::object(), "unknown command `get_setting`" },
        { "missing argument", "read_scan_file", nlohmann::json::object(), "invalid argument `path` for command `read_scan_file`: missing" },
        { "ill-typed argument", "read_scan_file", { { "path", 5 } }, "invalid argument `path` for command `read_scan_file`: expected a string" },
        { "ill-typed task argument", "upload_scan", { { "body", nullptr } }, "invalid argument `body` for command `upload_scan`: expected a string" },
        { "ill-typed optional argument", "refresh_price_tables", { { "watch", 1 } }, "invalid argument `watch` for command `refresh_price_tables`: expected a string or null" },
        { "object argument", "save_settings", { { "settings", "x" } }, "invalid argument `settings` for command `save_settings`: expected an object" },
        { "arguments not an object", "get_settings", nlohmann::json::array(), "invalid arguments for command `get_settings`: expected an object" },
    };
    brokerly::test::TempHome home;
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(host.call(c.command, c.args), c.error);
    }
}

TEST(Dispatch, LooksUpTheNameBeforeReadingTheArguments)
{
    struct Case {
        char const* name;
        char const* command;
        char const* args;
        char const* error;
    };
    Case const cases[] = {
        { "unknown name, unreadable arguments", "launch_rockets", "{not json", "unknown command `launch_rockets`" },
        { "unknown name, empty text", "launch_rockets", "", "unknown command `launch_rockets`" },
    };
    brokerly::test::TempHome home;
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<brokerly::Result<nlohmann::ordered_json>> answer;
        brokerly::shell::dispatch_text(host, c.command, c.args, [&](auto result) { answer = std::move(result); });
        ASSERT_TRUE(answer.has_value());
        EXPECT_ERROR(*answer, c.error);
    }
    std::optional<brokerly::Result<nlohmann::ordered_json>> known;
    brokerly::shell::dispatch_text(host, "get_settings", "{not json", [&](auto result) { known = std::move(result); });
    ASSERT_TRUE(known.has_value());
    ASSERT_FALSE(known->has_value());
    EXPECT_TRUE(known->error().starts_with("invalid arguments for command `get_settings`: ")) << known->error();
}

TEST(Dispatch, ReadsTheArgumentTextStrictly)
{
    struct Case {
        char const* name;
        char const* args;
        char const* error;
    };
    Case const cases[] = {
        { "argument given twice", R"({"path":"a","path":"b"})", "invalid arguments for command `read_scan_file`: duplicate member `path` at line 1 column 18" },
        { "number too large for a double", R"({"path":1e999})", "invalid arguments for command `read_scan_file`: invalid value for `path`: a number too large to read at line 1 column 13" },
        { "unfinished text", R"({"path":"secret-path)", "invalid arguments for command `read_scan_file`: parse error at line 1, column 21: syntax error while parsing value - invalid string: missing closing quote" },
    };
    brokerly::test::TempHome home;
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(host.call_text("read_scan_file", c.args), c.error);
    }
    // A task's arguments are read on its own thread, so that a body of
    // megabytes does not hold the window's loop: even their refusal comes
    // back through the main loop, never before dispatch returns.
    std::optional<brokerly::Result<nlohmann::ordered_json>> refused;
    brokerly::shell::dispatch_text(host, "read_scan_file", cases[0].args, [&](auto result) { refused = std::move(result); });
    EXPECT_FALSE(refused.has_value());
    ASSERT_TRUE(host.pump_until([&] { return refused.has_value(); }, std::chrono::seconds(30)));
    EXPECT_ERROR(*refused, cases[0].error);
}

namespace {

using brokerly::Result;
using brokerly::shell::Args;
using brokerly::shell::ArgType;
using brokerly::shell::Command;
using brokerly::shell::Host;
using brokerly::shell::RunsAs;
using nlohmann::ordered_json;

// A task that waits until the test releases it by name.
class Gates {
public:
    void release(std::string const& name)
    {
        std::lock_guard lock(m_mutex);
        m_open.insert(name);
        m_changed.notify_all();
    }
    bool wait(std::string const& name)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_open.contains(name); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_open;
};

std::vector<Command> test_table(Gates& gates)
{
    return {
        { "inline_object", RunsAs::Inline, {}, [](Args const&, Host&) -> Result<ordered_json> { return ordered_json { { "b", 1 }, { "a", "x" } }; } },
        { "inline_failure", RunsAs::Inline, {}, [](Args const&, Host&) -> Result<ordered_json> { return brokerly::fail("could not do it: no such thing (os error 2)"); } },
        { "inline_throws", RunsAs::Inline, {}, [](Args const&, Host&) -> Result<ordered_json> { throw std::runtime_error("broken"); } },
        { "task_text", RunsAs::Task, { { "text", ArgType::String } },
            [](Args const& args, Host&) -> Result<ordered_json> { return ordered_json(args.string("text")); } },
        { "task_throws", RunsAs::Task, {}, [](Args const&, Host&) -> Result<ordered_json> { throw std::runtime_error("broken"); } },
        { "task_gated", RunsAs::Task, { { "gate", ArgType::String } },
            [&gates](Args const& args, Host&) -> Result<ordered_json> {
                if (!gates.wait(args.string("gate")))
                    return brokerly::fail("gate never opened");
                return ordered_json(args.string("gate"));
            } },
    };
}

struct Answer {
    std::optional<Result<ordered_json>> result;
    std::thread::id thread;
};

// Dispatches against the table; the answer is filled in when it arrives.
std::shared_ptr<Answer> start(HeadlessHost& host, std::span<Command const> table, std::string const& name, nlohmann::json const& args)
{
    auto answer = std::make_shared<Answer>();
    brokerly::shell::dispatch(host, table, name, args, [answer](Result<ordered_json> result) {
        answer->thread = std::this_thread::get_id();
        answer->result = std::move(result);
    });
    return answer;
}

}

TEST(Dispatch, AnswersOnTheMainThread)
{
    struct Case {
        char const* name;
        char const* command;
        nlohmann::json args;
        bool answers_at_once;
        Result<ordered_json> expected;
    };
    Case const cases[] = {
        { "inline result", "inline_object", nlohmann::json::object(), true, ordered_json { { "b", 1 }, { "a", "x" } } },
        { "inline failure unchanged", "inline_failure", nlohmann::json::object(), true, brokerly::fail("could not do it: no such thing (os error 2)") },
        { "inline exception", "inline_throws", nlohmann::json::object(), true, brokerly::fail("command `inline_throws` failed: broken") },
        { "task result", "task_text", { { "text", "é\n\"x\"" }, { "ignored", 1 } }, false, ordered_json("é\n\"x\"") },
        { "task exception", "task_throws", nlohmann::json::object(), false, brokerly::fail("command `task_throws` failed: broken") },
        { "unknown name", "task_texts", nlohmann::json::object(), true, brokerly::fail("unknown command `task_texts`") },
    };
    Gates gates;
    auto const table = test_table(gates);
    HeadlessHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = start(host, table, c.command, c.args);
        // A task answers through the main thread's queue, never from inside dispatch.
        EXPECT_EQ(answer->result.has_value(), c.answers_at_once);
        ASSERT_TRUE(host.pump_until([&] { return answer->result.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(answer->thread, std::this_thread::get_id());
        EXPECT_EQ(*answer->result, c.expected);
    }
}

TEST(Dispatch, TasksInFlightAnswerInTheOrderTheyEnd)
{
    Gates gates;
    auto const table = test_table(gates);
    HeadlessHost host;
    for (auto const& first_to_end : { "one", "two" }) {
        SCOPED_TRACE(first_to_end);
        std::string const one = std::string("one-") + first_to_end;
        std::string const two = std::string("two-") + first_to_end;
        auto a = start(host, table, "task_gated", { { "gate", one } });
        auto b = start(host, table, "task_gated", { { "gate", two } });
        auto const& [early, late, early_gate, late_gate] = std::string(first_to_end) == "one"
            ? std::tuple(a, b, one, two)
            : std::tuple(b, a, two, one);
        // Both run at once: the inline command still answers at once.
        auto inline_answer = start(host, table, "inline_object", nlohmann::json::object());
        EXPECT_TRUE(inline_answer->result.has_value());

        gates.release(early_gate);
        ASSERT_TRUE(host.pump_until([&] { return early->result.has_value(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(late->result.has_value());
        EXPECT_EQ(*early->result, ordered_json(early_gate));

        gates.release(late_gate);
        ASSERT_TRUE(host.pump_until([&] { return late->result.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(*late->result, ordered_json(late_gate));
    }
}

namespace {

// A server on loopback that accepts connections and never answers, until
// it is closed.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(); }

    int port() const { return m_port; }

    // Waits until a client has connected; holds the connection open.
    bool wait_for_connection(std::chrono::milliseconds deadline)
    {
        pollfd fd { m_listener, POLLIN, 0 };
        if (::poll(&fd, 1, static_cast<int>(deadline.count())) != 1)
            return false;
        m_connections.push_back(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
        return true;
    }

    void close()
    {
        for (int fd : m_connections)
            ::close(fd);
        m_connections.clear();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

private:
    int m_listener { -1 };
    int m_port { 0 };
    std::vector<int> m_connections;
};

}

TEST(Dispatch, InlineCommandAnswersWhileATaskWaitsOnTheNetwork)
{
    brokerly::test::TempHome home;
    SilentServer server;
    std::string const api_url = "https://127.0.0.1:" + std::to_string(server.port());
    brokerly::test::write_file(home.config_dir() / "settings.json",
        nlohmann::ordered_json {
            { "apiUrl", api_url },
            { "keyId", "brk_0123456789abcdef" },
            { "secret", "plain-secret" },
            { "savedVariablesPath", "" },
            { "game", "forever" },
            { "region", "eu" },
            { "autoUpload", false },
        }
            .dump());
    HeadlessHost host;
    auto waiting = start(host, brokerly::shell::command_table(), "check_key", nlohmann::json::object());
    bool const connected = server.wait_for_connection(std::chrono::seconds(30));
    if (!connected && host.pump_until([&] { return waiting->result.has_value(); }, std::chrono::seconds(5)) && !waiting->result->has_value())
        GTEST_SKIP() << "check_key answered without reaching the network: " << waiting->result->error();
    ASSERT_TRUE(connected);

    auto settings = host.call("get_settings", nlohmann::json::object(), std::chrono::seconds(10));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ((*settings)["apiUrl"], api_url);
    EXPECT_EQ((*settings)["region"], "eu");
    EXPECT_FALSE(waiting->result.has_value());

    // Hanging up ends the waiting task with a failure, not a hang.
    server.close();
    ASSERT_TRUE(host.pump_until([&] { return waiting->result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(waiting->result->has_value());
}
