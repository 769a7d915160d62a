#include "platform/http1.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brokerly;
using namespace brokerly::platform;

namespace {

constexpr char const* peer = "127.0.0.1:8443";
constexpr std::size_t header_limit = 256;

// Hands out the reply in pieces of the given size, then the end of the
// stream, or a failure in its place when one is given.
class ScriptedStream {
public:
    ScriptedStream(std::string reply, std::size_t piece, std::optional<std::string> failure = std::nullopt)
        : m_reply(std::move(reply))
        , m_piece(piece)
        , m_failure(std::move(failure))
    {
    }

    Result<bool> operator()(std::string& buffer)
    {
        if (m_position == m_reply.size()) {
            if (m_failure)
                return fail(*m_failure);
            return false;
        }
        std::string_view const next = std::string_view(m_reply).substr(m_position, m_piece);
        buffer += next;
        m_position += next.size();
        return true;
    }

private:
    std::string m_reply;
    std::size_t m_piece;
    std::optional<std::string> m_failure;
    std::size_t m_position { 0 };
};

// Reads the reply whole and one byte at a time, which must agree.
std::vector<Result<HttpResponse>> read_both_ways(std::string const& reply, std::optional<std::size_t> body_limit = std::nullopt,
    std::optional<std::string> failure = std::nullopt)
{
    std::vector<Result<HttpResponse>> results;
    for (std::size_t piece : { reply.size() + 1, std::size_t { 1 } }) {
        ScriptedStream stream(reply, piece, failure);
        results.push_back(read_http1_reply(ReadMore(std::ref(stream)), peer, header_limit, body_limit));
    }
    return results;
}

std::string reading_failed(std::string const& why)
{
    return std::string("could not read the reply from ") + peer + ": " + why;
}

}

TEST(Http1Address, SplitsHttpsAddresses)
{
    struct Case {
        char const* url;
        char const* host;
        std::uint16_t port;
        char const* target;
        char const* peer;
        char const* host_header;
    };
    Case const cases[] = {
        { "https://example.com", "example.com", 443, "/", "example.com:443", "example.com" },
        { "https://example.com:8443/api/v1?x=1#part", "example.com", 8443, "/api/v1?x=1", "example.com:8443", "example.com:8443" },
        { "https://127.0.0.1:47443?only=query", "127.0.0.1", 47443, "/?only=query", "127.0.0.1:47443", "127.0.0.1:47443" },
        { "https://[::1]:9000/x", "::1", 9000, "/x", "[::1]:9000", "[::1]:9000" },
        { "https://[::1]/", "::1", 443, "/", "[::1]:443", "[::1]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto address = parse_https_address(c.url);
        ASSERT_TRUE(address) << address.error();
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->target, c.target);
        EXPECT_EQ(address->peer(), c.peer);
        EXPECT_EQ(address->host_header(), c.host_header);
    }
}

TEST(Http1Address, RefusesWhatItCannotHonour)
{
    struct Case {
        char const* url;
        char const* error;
    };
    Case const cases[] = {
        { "http://example.com/", "only https addresses are supported" },
        { "https://user:pw@example.com/", "the address holds a user name" },
        { "https://[::1/", "the address has an unclosed IPv6 bracket" },
        { "https://[::1]x/", "the address has text after its IPv6 host" },
        { "https:///path", "the address has no host" },
        { "https://example.com:0/", "the address has an invalid port" },
        { "https://example.com:65536/", "the address has an invalid port" },
        { "https://example.com:44x/", "the address has an invalid port" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_ERROR(parse_https_address(c.url), invalid_request_text(c.error));
    }
}

TEST(Http1Request, SendsOnlyWhatTheRequestNamesAndItsFraming)
{
    auto address = parse_https_address("https://example.com:8443/upload?x=1");
    ASSERT_TRUE(address);
    HttpRequest request { "POST", "https://example.com:8443/upload?x=1", { { "X-Sig", "abc" }, { "X-Empty", "" } }, "body", std::nullopt };
    EXPECT_EQ(http1_request_bytes(request, *address, "agent/1"),
        "POST /upload?x=1 HTTP/1.1\r\nHost: example.com:8443\r\nUser-Agent: agent/1\r\nX-Sig: abc\r\nX-Empty:\r\n"
        "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
}

TEST(Http1Reply, ReadsBodiesAsTheirHeadersFrameThem)
{
    struct Case {
        char const* name;
        std::string reply;
        std::uint16_t status;
        std::string body;
    };
    Case const cases[] = {
        { "length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  padded \t\r\n\r\nhello", 200, "hello" },
        { "interim replies are passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201, "ok" },
        { "chunks with extensions and trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n",
            200, "abc0123456789" },
        { "no body after 204", "HTTP/1.1 204 No Content\r\n\r\n", 204, "" },
        { "no reason phrase", "HTTP/1.1 304\r\n\r\n", 304, "" },
        { "equal lengths twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx", 200, "x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& response : read_both_ways(c.reply)) {
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->status, c.status);
            EXPECT_EQ(response->body, c.body);
            EXPECT_FALSE(response->body_failed) << response->body_error;
            EXPECT_FALSE(response->body_over_limit);
        }
    }
    auto const headers = read_both_ways("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-A:  padded \t\r\nnot a header\r\n\r\n").back();
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->headers.size(), 2u);
    EXPECT_EQ(headers->headers[1].name, "x-a");
    EXPECT_EQ(headers->headers[1].value, "padded");
}

TEST(Http1Reply, MarksABodyThatWentWrongAfterTheHead)
{
    struct Case {
        char const* name;
        std::string reply;
        std::string error;
    };
    Case const cases[] = {
        { "no length, ended by the connection", "HTTP/1.1 200 OK\r\n\r\nall of it?", unframed_body_text },
        { "cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", reading_failed("the connection closed before the whole body arrived") },
        { "malformed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", reading_failed("its chunked body is malformed") },
        { "chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", reading_failed("its chunked body is malformed") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& response : read_both_ways(c.reply)) {
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->status, 200);
            EXPECT_TRUE(response->body_failed);
            EXPECT_EQ(response->body_error, c.error);
            EXPECT_EQ(response->body, "");
        }
    }
}

TEST(Http1Reply, StopsAtTheBodyLimitWithWhatFits)
{
    std::string const replies[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\n\r\n0123456789",
    };
    for (auto const& reply : replies) {
        SCOPED_TRACE(reply);
        for (auto const& response : read_both_ways(reply, 6)) {
            ASSERT_TRUE(response) << response.error();
            EXPECT_TRUE(response->body_over_limit);
            EXPECT_FALSE(response->body_failed);
            EXPECT_EQ(response->body, "012345");
        }
    }
}

TEST(Http1Reply, FailsWhenNoWholeHeadArrives)
{
    struct Case {
        char const* name;
        std::string reply;
        std::string error;
    };
    Case const cases[] = {
        { "nothing at all", "", reading_failed("the server closed the connection without answering") },
        { "half a head", "HTTP/1.1 200 OK\r\nContent-", reading_failed("the connection closed in the middle of the headers") },
        { "not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", std::string("the reply from ") + peer + " is not HTTP/1.x" },
        { "lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
            std::string("the reply from ") + peer + " has an invalid Content-Length" },
        { "a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", std::string("the reply from ") + peer + " has an invalid Content-Length" },
        { "headers past the limit", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(header_limit, 'x') + "\r\n\r\n", headers_too_large_text },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& response : read_both_ways(c.reply))
            EXPECT_ERROR(response, c.error);
    }
}

TEST(Http1Reply, PassesOnTheStreamsOwnFailure)
{
    std::string const failure = reading_failed("timed out after 5000 ms");
    for (auto const& response : read_both_ways("HTTP/1.1 200", std::nullopt, failure))
        EXPECT_ERROR(response, failure);
    for (auto const& response : read_both_ways("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", std::nullopt, failure)) {
        ASSERT_TRUE(response) << response.error();
        EXPECT_TRUE(response->body_failed);
        EXPECT_EQ(response->body_error, failure);
    }
}
