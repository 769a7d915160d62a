#pragma once

// The service HTTPS client profile: every request to the service, signed or
// not, goes through a client made here. Certificates are verified against
// root certificates compiled into the program, never the system store.

#include "core/result.h"
#include "platform/https_transport.h"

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

// The site's version and pairing documents are a few hundred bytes; reading
// stops past this many (service_texts.h words it).
inline constexpr std::size_t site_reply_limit = 16 * 1024;

// Headers past this many bytes end the exchange; no answer of the service
// needs more than a few hundred.
inline constexpr std::size_t header_limit = 64 * 1024;

using platform::HttpHeader;
using platform::HttpRequest;
using platform::HttpResponse;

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
    explicit HttpsClient(platform::HttpsTransport transport);
    platform::HttpsTransport m_transport;
};

}
