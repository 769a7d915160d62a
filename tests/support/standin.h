#pragma once

// The stand-in service (tests/service/standin.py) as a test fixture: a real
// HTTPS server on 127.0.0.1 with the test authority's certificate, driven
// through files in its state folder and stopped with the object.

#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace brokerly::test {

class StandIn {
public:
    struct Options {
        std::optional<int> port;           // any free port when absent
        std::filesystem::path certificate; // default: the test authority's server.pem
        std::filesystem::path private_key; // default: the test authority's server.key
    };

    // Starts the server and waits until it listens. Throws when it cannot.
    static std::unique_ptr<StandIn> start(std::optional<int> port = std::nullopt);
    static std::unique_ptr<StandIn> start(Options const& options);
    ~StandIn();
    StandIn(StandIn const&) = delete;
    StandIn& operator=(StandIn const&) = delete;

    // The folder holding the test authority: ca.pem, server.pem, server.key.
    static std::filesystem::path authority_dir();

    int port() const { return m_port; }
    std::string base_url() const;
    std::filesystem::path const& state_dir() const { return m_state.path(); }

    // Answers for "METHOD /path": one answer object, or an array of them
    // used in turn (the last repeats). Replaces any earlier route of the key.
    void set_route(std::string const& key, nlohmann::json const& answer);
    void clear_routes();

    // Keys the signed operations accept.
    void set_key(std::string const& key_id, std::string const& secret);
    // The server's clock runs this many seconds ahead of the real one.
    void set_clock_offset(std::int64_t seconds);
    // The server's clock stands still at this time stamp.
    void set_server_now(std::int64_t seconds);

    // Pairing: what the next polls of a pending token answer. The secret
    // must be JSON text that needs no escape, as every issued secret is; it
    // is written out without being copied anywhere that outlives the call.
    void approve_pairing(std::string const& key_id, std::string_view secret);
    void deny_pairing();
    void expire_pairing();
    // Members that replace those of the next start answers (code, token, ...).
    void set_pairing_start(nlohmann::json const& members);

    void set_version_document(nlohmann::json const& document);

    // Every request so far, oldest first, as recorded by the server.
    std::vector<nlohmann::json> requests() const;
    std::vector<nlohmann::json> requests_to(std::string const& path) const;

private:
    StandIn() = default;
    void write_state(std::string const& name, nlohmann::json const& value) const;
    void write_state_text(std::string const& name, std::initializer_list<std::string_view> pieces) const;
    nlohmann::json read_state(std::string const& name) const;
    void update_pairing(nlohmann::json const& members);

    TempDir m_state;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_stdout { -1 };
    int m_port { 0 };
};

// The value of a recorded request's header (first of that name, any case).
std::optional<std::string> header_of(nlohmann::json const& request, std::string const& name);
// A recorded request's body bytes.
std::string body_of(nlohmann::json const& request);

}
