#include "service/https_client.h"

#include "core/identity.h"
#include "service/root_certificates.h"

#include <algorithm>
#include <cctype>

namespace brokerly::service {

namespace {

// Every compiled-in root, concatenated once; the transports trust these and
// nothing else.
std::string const& trusted_roots()
{
    static std::string const bundle = [] {
        std::string pem;
        for (auto const& file : mozilla_roots())
            pem.append(file.bytes).append("\n");
        for (auto const& file : test_roots())
            pem.append(file.bytes).append("\n");
        return pem;
    }();
    return bundle;
}

bool is_token_char(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A value may hold visible bytes, spaces, tabs and UTF-8; never a byte that
// could end the header line or smuggle another.
bool is_safe_header_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

bool is_token(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Why the request cannot be sent as it stands, if it cannot.
std::optional<std::string> request_problem(HttpRequest const& request)
{
    if (request.method != "GET" && request.method != "POST")
        return "unsupported method " + request.method;
    if (!is_safe_header_value(request.url) || request.url.find(' ') != std::string::npos)
        return "the address holds a character that cannot be sent";
    for (auto const& header : request.headers) {
        if (!is_token(header.name))
            return "a header name holds a character that cannot be sent";
        if (!is_safe_header_value(header.value))
            return "header " + header.name + " holds a character that cannot be sent";
    }
    return std::nullopt;
}

}

Result<HttpsClient> HttpsClient::create(std::chrono::milliseconds deadline)
{
    platform::TransportProfile const profile {
        .deadline = deadline,
        .trusted_roots = trusted_roots(),
        .user_agent = identity::user_agent,
        .header_limit = header_limit,
    };
    auto transport = platform::HttpsTransport::create(profile);
    if (!transport)
        return fail(transport.error());
    return HttpsClient(std::move(*transport));
}

HttpsClient::HttpsClient(platform::HttpsTransport transport)
    : m_transport(std::move(transport))
{
}

HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpResponse> HttpsClient::send(HttpRequest const& request)
{
    if (auto problem = request_problem(request))
        return fail(platform::invalid_request_text(*problem));
    return m_transport.send(request);
}

}
