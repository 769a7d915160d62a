// brokerly-sync-probe: the program's window with a probe for the window
// tests and benchmarks, built only with them. It runs the script named by
// BROKERLY_PROBE_SCRIPT in the page after the page's own scripts, and gives
// that script a channel to the outside:
//   window.webkit.messageHandlers.brokerlyProbe.postMessage(text) with
//   "print:<line>"     the line on standard output
//   "emit:<json>"      "scan-file-changed" with that payload, sent from
//                      another thread as the watcher does
//   "snapshot:<path>"  saves what the window shows as a PNG file
//   "close"            closes the window as its close button would
//   "handed-over"      prints "handed over <n>": how many large text results
//                      the web extension has made into the page's strings
//   "heartbeat:start"  starts a 5 ms timer on the window's main loop
//   "heartbeat:stop"   stops it and prints "heartbeat <n> ticks, longest
//                      gap <ms> ms": how long the main loop went unanswered
// BROKERLY_PROBE_FILE, when set, is served as brokerly://app/probe/file.
// BROKERLY_PROBE_TRACE, when set, prints "served <path> <microseconds since
// 1970>" as each file is asked for.
// Besides the program's commands the bridge knows "probe_echo" (answers its
// `value`), "probe_read_file" (answers the text of the file at `path`) and
// "probe_stall" (a task that waits two minutes, as a request might).
// A second start that brings the window forward prints "presented".

#include "shell/gtk/window.h"
#include "shell/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

using brokerly::Result;
using brokerly::shell::Args;
using brokerly::shell::ArgType;
using brokerly::shell::Host;
using brokerly::shell::RunsAs;

// A timer on the window's main loop that remembers the longest it had to
// wait between two ticks.
class Heartbeat {
public:
    void start()
    {
        stop();
        m_ticks = 0;
        m_longest = 0;
        m_last = g_get_monotonic_time();
        m_source = g_timeout_add(5, &Heartbeat::tick, this);
    }

    void stop()
    {
        if (m_source)
            g_source_remove(m_source);
        m_source = 0;
    }

    unsigned ticks() const { return m_ticks; }
    double longest_ms() const { return static_cast<double>(m_longest) / 1000.0; }

private:
    static gboolean tick(gpointer data)
    {
        auto* self = static_cast<Heartbeat*>(data);
        gint64 const now = g_get_monotonic_time();
        self->m_longest = std::max(self->m_longest, now - self->m_last);
        self->m_last = now;
        ++self->m_ticks;
        return G_SOURCE_CONTINUE;
    }

    guint m_source { 0 };
    unsigned m_ticks { 0 };
    gint64 m_last { 0 };
    gint64 m_longest { 0 };
};

std::optional<std::string> read_whole(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

}

int main(int argc, char** argv)
{
    char const* script_path = std::getenv("BROKERLY_PROBE_SCRIPT");
    if (!script_path) {
        std::fputs("brokerly-sync-probe: BROKERLY_PROBE_SCRIPT is not set\n", stderr);
        return 2;
    }
    auto script = read_whole(script_path);
    if (!script) {
        std::fprintf(stderr, "brokerly-sync-probe: cannot read %s\n", script_path);
        return 2;
    }

    static std::string served_file;
    brokerly::shell::gtk::WindowExtras extras;
    extras.user_script = std::move(*script);
    if (char const* file_path = std::getenv("BROKERLY_PROBE_FILE")) {
        auto bytes = read_whole(file_path);
        if (!bytes) {
            std::fprintf(stderr, "brokerly-sync-probe: cannot read %s\n", file_path);
            return 2;
        }
        served_file = std::move(*bytes);
        extras.files.push_back({ "probe/file", served_file });
    }
    if (std::getenv("BROKERLY_PROBE_TRACE")) {
        extras.on_file_served = [](std::string_view path) {
            std::cout << "served " << path << ' ' << g_get_real_time() << std::endl;
        };
    }
    extras.commands.push_back({ "probe_echo", RunsAs::Inline, { { "value", ArgType::Object } },
        [](Args const& args, Host&) -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json(args.object("value")); } });
    extras.commands.push_back({ "probe_read_file", RunsAs::Inline, { { "path", ArgType::String } },
        [](Args const& args, Host&) -> Result<nlohmann::ordered_json> {
            auto text = read_whole(args.string("path").c_str());
            if (!text)
                return brokerly::fail("cannot read " + args.string("path"));
            return nlohmann::ordered_json(std::move(*text));
        } });
    extras.commands.push_back({ "probe_stall", RunsAs::Task, {},
        [](Args const&, Host&) -> Result<nlohmann::ordered_json> {
            std::this_thread::sleep_for(std::chrono::minutes(2));
            return nlohmann::ordered_json(nullptr);
        } });
    extras.on_presented = [](brokerly::shell::gtk::WindowControl&) { std::cout << "presented" << std::endl; };
    static Heartbeat heartbeat;
    extras.on_probe_message = [](std::string_view message, brokerly::shell::gtk::WindowControl& window) {
        if (message.starts_with("print:")) {
            std::cout << message.substr(6) << std::endl;
        } else if (message.starts_with("emit:")) {
            nlohmann::json payload;
            try {
                payload = nlohmann::json::parse(message.substr(5));
            } catch (nlohmann::json::parse_error const& error) {
                std::cout << "probe: bad emit payload: " << error.what() << std::endl;
                return;
            }
            Host& host = window.host();
            std::thread([&host, payload] { host.emit("scan-file-changed", payload); }).join();
        } else if (message.starts_with("snapshot:")) {
            if (!window.save_snapshot(std::string(message.substr(9))))
                std::cout << "probe: no snapshot" << std::endl;
        } else if (message == "handed-over") {
            std::cout << "handed over " << window.results_handed_over() << std::endl;
        } else if (message == "heartbeat:start") {
            heartbeat.start();
        } else if (message == "heartbeat:stop") {
            heartbeat.stop();
            std::printf("heartbeat %u ticks, longest gap %.0f ms\n", heartbeat.ticks(), heartbeat.longest_ms());
            std::fflush(stdout);
        } else if (message == "close") {
            window.close();
        }
    };
    return brokerly::shell::gtk::run_window(argc, argv, &extras);
}
