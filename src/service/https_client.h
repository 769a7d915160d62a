#pragma once

// The service HTTPS client profile: every request to the service, signed or
// not, goes through a client made here. Certificates are verified against
// root certificates compiled into the program, never the system store.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::service {

inline constexpr std::chrono::seconds signed_post_deadline { 90 };
inline constexpr std::chrono::seconds update_check_deadline { 15 };
inline constexpr std::chrono::seconds pairing_deadline { 20 };
inline constexpr std::chrono::seconds price_table_deadline { 60 };

// Headers past this many bytes end the exchange; no answer of the service
// needs more than a few hundred.
inline constexpr std::size_t header_limit = 64 * 1024;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method; // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // Reading stops once the body would grow past this many bytes, and the
    // response says so; the rest is never held in memory.
    std::optional<std::size_t> body_limit;
};

struct HttpResponse {
    std::uint16_t status { 0 };
    std::vector<HttpHeader> headers; // names in lower case, in the order received
    std::string body;
    bool body_failed { false };     // the body could not be read after the status arrived
    std::string body_error;         // why, in one line, when it failed
    bool body_over_limit { false }; // reading stopped at the request's body limit

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsClient {
public:
    // A client of the service profile with one total deadline per request.
    static Result<HttpsClient> create(std::chrono::milliseconds deadline);

    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient& operator=(HttpsClient&&) noexcept;
    ~HttpsClient();

    // Fails only when no status arrived (invalid request, name lookup,
    // connection, TLS, deadline); every HTTP status is a response.
    Result<HttpResponse> send(HttpRequest const& request);

private:
    struct Impl;
    explicit HttpsClient(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

}
