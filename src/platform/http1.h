#pragma once

// HTTP/1.1 as a transport that speaks it over its own stream writes and
// reads it: the parts of an https address, the request's bytes, and the
// reply read from whatever the stream yields. Nothing here knows the
// operating system; a transport supplies the bytes.

#include "core/result.h"
#include "platform/https_transport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brokerly::platform {

struct HttpsAddress {
    std::string host; // without the brackets of an IPv6 literal
    bool bracketed { false };
    std::uint16_t port { 443 };
    std::string target; // path and query, never empty

    // "host:port", as errors name the server.
    std::string peer() const;
    // The "Host" header's value: the port only when it is not 443.
    std::string host_header() const;
};

// The parts of an "https://host[:port][/path][?query][#fragment]" address;
// the fragment is dropped. An address with a user name is refused, as the
// service takes no credentials in it.
Result<HttpsAddress> parse_https_address(std::string_view url);

// The request as sent on a connection of its own, which the server closes
// once it has answered.
std::string http1_request_bytes(HttpRequest const& request, HttpsAddress const& address, std::string_view user_agent);

// Appends the stream's next bytes to the buffer; false at the end of the
// stream. A failure is already worded for the user.
using ReadMore = std::function<Result<bool>(std::string& buffer)>;

// The final reply (1xx replies are passed over): its headers within
// `header_limit`, and its body as the headers frame it, within the body
// limit. Fails as the transports do when no whole head arrived; a body that
// goes wrong after the head is marked in the response.
Result<HttpResponse> read_http1_reply(ReadMore const& read_more, std::string_view peer, std::size_t header_limit,
    std::optional<std::size_t> body_limit);

// A proxy's answer to CONNECT: the head alone. Past a 2xx head the tunnel
// carries the other server's bytes, which come only once the client has
// spoken; a refusal is not read further, as the connection is given up.
Result<HttpResponse> read_http1_head(ReadMore const& read_more, std::string_view peer, std::size_t header_limit);

}
