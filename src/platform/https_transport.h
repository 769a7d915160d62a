#pragma once

// One HTTPS exchange at a time over the system's means: libcurl on Linux,
// Schannel on Windows. The service's client profile (src/service) decides
// what may be sent and which roots are trusted; a transport carries it out
// and trusts those roots and nothing else, never the system's store.

#include "core/handle.h"
#include "core/result.h"
#include "platform/platform_texts.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::platform {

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

struct TransportProfile {
    // One total deadline per request: connecting, sending and reading.
    std::chrono::milliseconds deadline;
    // PEM certificates, concatenated: the only roots a server's chain may
    // end at. Kept alive by the caller for the transport's life.
    std::string_view trusted_roots;
    std::string_view user_agent;
    // Headers of the final response past this many bytes end the exchange
    // with `headers_too_large_text` (platform_texts.h, as are the other texts
    // every transport gives for the same failures).
    std::size_t header_limit;
};

class HttpsTransport {
public:
    static Result<HttpsTransport> create(TransportProfile const& profile);

    HttpsTransport(HttpsTransport&&) noexcept;
    HttpsTransport& operator=(HttpsTransport&&) noexcept;
    ~HttpsTransport();

    // Sends a request the profile has already checked: a GET or POST to an
    // https address, with header names that are tokens and values without
    // line breaks. Adds only "Host", "User-Agent", "Content-Length" (POST)
    // and what framing needs; sends a POST without "Content-Type" when the
    // request names none. Fails only when no status arrived (address, name
    // lookup, connection, TLS, deadline); every HTTP status is a response,
    // and a body that went wrong after it is marked in the response.
    Result<HttpResponse> send(HttpRequest const& request);

private:
    struct Impl;
    // Each system's source defines it beside its Impl; the moves and the
    // destructor are written once, in https_transport.cpp.
    static void free_impl(Impl* impl);
    using ImplPointer = Handle<Impl, free_impl>;

    explicit HttpsTransport(ImplPointer impl);
    ImplPointer m_impl;
};

}
