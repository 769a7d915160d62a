#include "support/standin.h"

#include "core/base64.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brokerly::test {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool needs_no_json_escape(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// Reads the server's "READY <port>" line, or throws after the deadline.
int read_ready_line(int fd, std::chrono::seconds deadline)
{
    auto const until = std::chrono::steady_clock::now() + deadline;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the stand-in service did not start in time");
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("the stand-in service exited before it was ready: " + line);
        line.append(buffer, static_cast<size_t>(n));
    }
    if (!line.starts_with("READY "))
        throw std::runtime_error("unexpected first line from the stand-in service: " + line);
    return std::stoi(line.substr(6));
}

}

fs::path StandIn::authority_dir()
{
    return fs::path(BROKERLY_BINARY_DIR) / "test-authority";
}

std::unique_ptr<StandIn> StandIn::start(std::optional<int> port)
{
    Options options;
    options.port = port;
    return start(options);
}

std::unique_ptr<StandIn> StandIn::start(Options const& options)
{
    std::unique_ptr<StandIn> s(new StandIn());
    fs::path const certificate = options.certificate.empty() ? authority_dir() / "server.pem" : options.certificate;
    fs::path const key = options.private_key.empty() ? authority_dir() / "server.key" : options.private_key;
    std::string const script = (fs::path(BROKERLY_SOURCE_DIR) / "tests" / "service" / "standin.py").string();
    std::string const port = std::to_string(options.port.value_or(0));
    std::vector<std::string> args { "python3", script, "--cert", certificate.string(), "--key", key.string(),
        "--state-dir", s->m_state.path().string(), "--port", port };
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = ::posix_spawnp(&s->m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    s->m_stdin = in[1];
    s->m_stdout = out[0];
    if (rc != 0) {
        s->m_pid = -1;
        throw std::runtime_error(std::string("cannot start python3: ") + std::strerror(rc));
    }
    s->m_port = read_ready_line(s->m_stdout, std::chrono::seconds(60));
    return s;
}

StandIn::~StandIn()
{
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(50'000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    if (m_stdout >= 0)
        ::close(m_stdout);
}

std::string StandIn::base_url() const
{
    return "https://127.0.0.1:" + std::to_string(m_port);
}

void StandIn::write_state(std::string const& name, nlohmann::json const& value) const
{
    write_state_text(name, { value.dump() });
}

void StandIn::write_state_text(std::string const& name, std::initializer_list<std::string_view> pieces) const
{
    // The server reads these files on every request: replace them whole.
    fs::path const target = m_state.path() / name;
    fs::path const temporary = m_state.path() / (name + ".fixture-tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (auto piece : pieces)
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    fs::rename(temporary, target);
}

nlohmann::json StandIn::read_state(std::string const& name) const
{
    fs::path const path = m_state.path() / name;
    if (!fs::exists(path))
        return nlohmann::json::object();
    return nlohmann::json::parse(read_file(path));
}

void StandIn::set_route(std::string const& key, nlohmann::json const& answer)
{
    auto routes = read_state("routes.json");
    routes[key] = answer;
    write_state("routes.json", routes);
}

void StandIn::clear_routes()
{
    write_state("routes.json", nlohmann::json::object());
}

void StandIn::set_key(std::string const& key_id, std::string const& secret)
{
    auto keys = read_state("keys.json");
    keys[key_id] = secret;
    write_state("keys.json", keys);
}

void StandIn::set_clock_offset(std::int64_t seconds)
{
    auto clock = read_state("clock.json");
    clock["offset"] = seconds;
    write_state("clock.json", clock);
}

void StandIn::set_server_now(std::int64_t seconds)
{
    auto clock = read_state("clock.json");
    clock["now"] = seconds;
    write_state("clock.json", clock);
}

void StandIn::update_pairing(nlohmann::json const& members)
{
    auto pairing = read_state("pairing.json");
    pairing.update(members);
    write_state("pairing.json", pairing);
}

void StandIn::approve_pairing(std::string const& key_id, std::string_view secret)
{
    if (!needs_no_json_escape(secret))
        throw std::invalid_argument("a pairing secret for the stand-in service must need no JSON escape");
    // The secret is placed in the file's text here rather than by the JSON
    // writer, which escapes strings through a buffer on its stack: that
    // copy would outlive the call in this process, where the secret-dump
    // test looks for any. Its heap copies are wiped as they are freed.
    auto pairing = read_state("pairing.json");
    pairing.update({ { "decision", "approve" }, { "keyId", key_id } });
    pairing.erase("secret");
    std::string head = pairing.dump();
    head.pop_back();
    head += head.size() > 1 ? R"(,"secret":")" : R"("secret":")";
    write_state_text("pairing.json", { head, secret, R"("})" });
}

void StandIn::deny_pairing()
{
    update_pairing({ { "decision", "deny" } });
}

void StandIn::expire_pairing()
{
    update_pairing({ { "decision", "expire" } });
}

void StandIn::set_pairing_start(nlohmann::json const& members)
{
    update_pairing({ { "start", members } });
}

void StandIn::set_version_document(nlohmann::json const& document)
{
    write_state("version.json", document);
}

std::vector<nlohmann::json> StandIn::requests() const
{
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(m_state.path() / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::vector<nlohmann::json> StandIn::requests_to(std::string const& path) const
{
    auto all = requests();
    std::erase_if(all, [&](nlohmann::json const& r) { return r["path"] != path; });
    return all;
}

std::optional<std::string> header_of(nlohmann::json const& request, std::string const& name)
{
    for (auto const& pair : request["headers"]) {
        if (lower(pair[0].get<std::string>()) == lower(name))
            return pair[1].get<std::string>();
    }
    return std::nullopt;
}

std::string body_of(nlohmann::json const& request)
{
    auto body = base64_decode(request["body_base64"].get<std::string>());
    if (!body)
        throw std::runtime_error("the stand-in service sent a body that is not Base64");
    return *body;
}

}
