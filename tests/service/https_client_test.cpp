/*
 * Checks what callers of HttpsClient can rely on, both in the reply they get and in the bytes that
 * reach the server. A typical test starts its own StandIn, scripts a route before sending, sends
 * through a client made by the shared helper, then compares the reply with the requests the server
 * recorded. A result without a value means that no usable reply came or the request was refused,
 * while a status with a damaged or oversized body is still a reply, marked by flags. No server or
 * client is shared between tests, so they can run in any order.
 */
#include "core/identity.h"
#include "service/https_client.h"
#include "support/standin.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brokerly::service {
namespace {

using namespace std::chrono_literals;
using test::body_of;
using test::header_of;
using test::StandIn;

// The default of 20 s leaves room for a slow machine; tests that wait for a timeout on purpose
// pass 2 s, because they last as long as the deadline.
HttpsClient client(std::chrono::milliseconds deadline = 20s)
{
    auto made = HttpsClient::create(deadline);
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
}

// A certificate authority of its own, unknown to the program, with a server
// certificate for 127.0.0.1.
struct ForeignAuthority {
    // Holds the keys and certificates the script writes; a test takes its paths from here, so the
    // object must live as long as the server and environment that use them.
    test::TempDir dir;
    ForeignAuthority()
    {
        std::string const d = dir.path().string();
        std::string const script = "cd '" + d + "' && ("
                                                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
                                                " -days 30 -subj '/CN=Foreign test authority' -addext basicConstraints=critical,CA:TRUE"
                                                " -addext keyUsage=critical,keyCertSign,cRLSign && "
                                                "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
                                                " -subj /CN=127.0.0.1 && "
                                                "printf 'subjectAltName = IP:127.0.0.1\\nbasicConstraints = CA:FALSE\\n' > ext && "
                                                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 -extfile ext"
                                                " && mkdir certs && cp ca.pem certs/ && openssl rehash certs"
                                                ") >/dev/null 2>&1";
        EXPECT_EQ(std::system(script.c_str()), 0);
    }
};

TEST(HttpsClient, ProductionDeadlines)
{
    // Chrono compares durations across units, so these hold whatever unit the constants are
    // declared in. A deliberate change to a deadline has to be made here too.
    EXPECT_EQ(signed_post_deadline, 90s);
    EXPECT_EQ(update_check_deadline, 15s);
    EXPECT_EQ(pairing_deadline, 20s);
    EXPECT_EQ(price_table_deadline, 60s);
}

TEST(HttpsClient, GetReturnsStatusHeadersAndBody)
{
    auto s = StandIn::start();
    // The route is keyed by method and path alone: the request below adds ?x=1 and still matches,
    // with the query recorded separately. The two spellings of X-Two set up a repeated header
    // whose names differ only in case.
    s->set_route("GET /v1/markets", { { "status", 200 }, { "headers", { { "ETag", "W/\"7\"" }, { "X-Two", "a" }, { "x-two", "b" } } }, { "body", "[1,2]" } });
    auto c = client();
    auto r = c.send({ .method = "GET", .url = s->base_url() + "/v1/markets?x=1" });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[1,2]");
    EXPECT_FALSE(r->body_failed);
    EXPECT_FALSE(r->body_over_limit);
    EXPECT_EQ(r->header("etag"), "W/\"7\"");
    // Lookup ignores case and gives the first of several equal names, here "a" and not "b".
    EXPECT_EQ(r->header("X-TWO"), "a");
    std::vector<std::string> names;
    for (auto const& h : r->headers)
        names.push_back(h.name);
    // Names are stored in lower case and repeats are kept apart, so X-Two and x-two count as two
    // entries of x-two.
    EXPECT_EQ(std::count(names.begin(), names.end(), "x-two"), 2);
    EXPECT_EQ(r->header("missing"), std::nullopt);

    auto seen = s->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["query"], "x=1");
    EXPECT_EQ(header_of(seen[0], "user-agent"), "Brokerly-sync/" + std::string(identity::version));
    // No automatic decompression: the client never asks for an encoding.
    EXPECT_EQ(header_of(seen[0], "accept-encoding"), std::nullopt);
    // Nothing but the user agent is added to the caller's headers.
    EXPECT_EQ(header_of(seen[0], "accept"), std::nullopt);
}

TEST(HttpsClient, PostSendsHeadersInOrderAndBodyBytes)
{
    auto s = StandIn::start();
    s->set_route("POST /echo", { { "status", 503 }, { "body", "<html>down</html>" } });
    auto c = client();
    // The explicit length of 4 keeps the bytes after the NUL; built from the literal alone, the
    // string would end after "a".
    std::string const body("a\0b\xff", 4);
    auto r = c.send({ .method = "POST", .url = s->base_url() + "/echo", .headers = { { "content-type", "application/json" }, { "x-brk-b", "2" }, { "x-brk-a", "" } }, .body = body });
    ASSERT_TRUE(r.has_value()) << r.error();
    // An HTTP error status is a reply like any other, with its body intact; only transport
    // failures and refused requests become errors.
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "<html>down</html>");

    auto seen = s->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(body_of(seen[0]), body);
    std::vector<std::string> names;
    for (auto const& h : seen[0]["headers"])
        names.push_back(h[0]);
    // Gives the position of a name, or the number of names if it is absent. A missing x-brk-a
    // would therefore still pass the order check, and it is the value check after it that catches
    // this.
    auto at = [&](std::string const& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("content-type"), at("x-brk-b"));
    EXPECT_LT(at("x-brk-b"), at("x-brk-a"));
    // libcurl takes "name:" with nothing after it as an order to drop the header, so an empty
    // value needs its own form to be sent at all.
    EXPECT_EQ(header_of(seen[0], "x-brk-a"), "");
}

TEST(HttpsClient, PostWithoutTypeIsNotLabelledAsForm)
{
    auto s = StandIn::start();
    auto c = client();
    // No route is set, since only the request as received matters here; the status of the reply is
    // left unchecked. Left to itself, libcurl would label a POST as
    // application/x-www-form-urlencoded and add an Accept header.
    auto r = c.send({ .method = "POST", .url = s->base_url() + "/api/pair/start" });
    ASSERT_TRUE(r.has_value()) << r.error();
    auto seen = s->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(header_of(seen[0], "content-type"), std::nullopt);
    EXPECT_EQ(header_of(seen[0], "accept"), std::nullopt);
}

TEST(HttpsClient, BodyLimit)
{
    auto s = StandIn::start();
    s->set_route("GET /big", { { "status", 200 }, { "body", std::string(100, 'x') } });
    struct Case {
        char const* name;
        std::size_t limit;
        bool over;
        std::size_t kept;
    };
    // The body is 100 bytes long. A limit of 100 is not exceeded, while 99 sets the flag and keeps
    // the first 99 bytes, so the limit is inclusive and the kept part never grows past it.
    Case const cases[] = {
        { "exactly the limit", 100, false, 100 },
        { "one byte over", 99, true, 99 },
        { "far over", 10, true, 10 },
    };
    auto c = client();
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = c.send({ .method = "GET", .url = s->base_url() + "/big", .body_limit = k.limit });
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body_over_limit, k.over);
        // Going over the limit is reported apart from a failed transfer, so a caller can tell the
        // two cases from each other.
        EXPECT_FALSE(r->body_failed);
        EXPECT_EQ(r->body.size(), k.kept);
    }
}

TEST(HttpsClient, TransportFailuresAreErrors)
{
    auto s = StandIn::start();
    s->set_route("GET /stall", { { "stall", true } });
    s->set_route("GET /drop", { { "drop", true } });
    auto c = client(2s);

    auto stalled = c.send({ .method = "GET", .url = s->base_url() + "/stall" });
    ASSERT_FALSE(stalled.has_value());
    // Only the start is compared, because the text goes on with the elapsed time, which differs
    // from run to run.
    EXPECT_TRUE(stalled.error().starts_with("Timeout was reached: Operation timed out after ")) << stalled.error();
    EXPECT_EQ(stalled.error().find('\n'), std::string::npos);

    // Sent through the client that has just timed out, so this also shows that a failed request
    // leaves it usable.
    auto dropped = c.send({ .method = "GET", .url = s->base_url() + "/drop" });
    ASSERT_FALSE(dropped.has_value());
    EXPECT_TRUE(dropped.error().starts_with("Server returned nothing (no headers, no data)")) << dropped.error();
}

TEST(HttpsClient, DeadlineWhileReadingBodyKeepsStatus)
{
    auto s = StandIn::start();
    // Promises more bytes than it sends, so the client waits for the rest.
    s->set_route("GET /short", { { "status", 200 }, { "headers", { { "Content-Length", "100" } } }, { "body", "short" } });
    // The server sends 5 of the promised 100 bytes, so the wait for the other 95 ends only at this
    // deadline.
    auto c = client(2s);
    auto r = c.send({ .method = "GET", .url = s->base_url() + "/short" });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body_failed);
    // The 5 bytes that did arrive are dropped, unlike the body cut at the limit, which keeps its
    // first part.
    EXPECT_EQ(r->body, "");
    // The reason stays with the reply, for the caller's message.
    EXPECT_TRUE(r->body_error.starts_with("Timeout was reached: ")) << r->body_error;
}

TEST(HttpsClient, RefusesUnsafeRequestsBeforeSending)
{
    auto s = StandIn::start();
    auto c = client();
    struct Case {
        char const* name;
        HttpRequest request;
        char const* error;
    };
    std::string const url = s->base_url() + "/v1/upload/check";
    // For a bad value the message names the header but does not repeat the value, and for a bad
    // name it repeats neither. The NUL case needs the explicit length of 2 to hold the NUL at all.
    // The last case gets its reason from libcurl, behind the same "invalid request: " prefix.
    Case const cases[] = {
        { "line feed in a value", { .method = "POST", .url = url, .headers = { { "x-brk-key", "k\r\nx-evil: 1" } } },
            "invalid request: header x-brk-key holds a character that cannot be sent" },
        { "NUL in a value", { .method = "POST", .url = url, .headers = { { "x-brk-key", std::string("k\0", 2) } } },
            "invalid request: header x-brk-key holds a character that cannot be sent" },
        { "colon in a name", { .method = "POST", .url = url, .headers = { { "x-a: b", "c" } } },
            "invalid request: a header name holds a character that cannot be sent" },
        { "line feed in the address", { .method = "GET", .url = url + "\r\nHost: x" },
            "invalid request: the address holds a character that cannot be sent" },
        { "plain http", { .method = "GET", .url = "http://127.0.0.1:" + std::to_string(s->port()) + "/" },
            "invalid request: Unsupported protocol: Protocol \"http\" not supported or disabled in libcurl" },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_ERROR(c.send(k.request), k.error);
    }
    // One check after the loop covers all the cases, since they all point at this server's port.
    EXPECT_TRUE(s->requests().empty());
}

TEST(HttpsClient, RefusesServerOfAnotherAuthority)
{
    // Declared before the server so that it is destroyed after it, which keeps the certificate
    // files in place while the server runs.
    ForeignAuthority foreign;
    auto s = StandIn::start(StandIn::Options { .certificate = foreign.dir / "server.pem", .private_key = foreign.dir / "server.key" });
    // The usual ways to widen OpenSSL's or libcurl's trust change nothing.
    test::ScopedEnv file("SSL_CERT_FILE", (foreign.dir / "ca.pem").string());
    test::ScopedEnv dir("SSL_CERT_DIR", (foreign.dir / "certs").string());
    test::ScopedEnv bundle("CURL_CA_BUNDLE", (foreign.dir / "ca.pem").string());
    // Created only after the variables are set, so that they are in force both while the client is
    // set up and while it sends.
    auto c = client();
    auto r = c.send({ .method = "GET", .url = s->base_url() + "/api/sync/version" });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate")) << r.error();
    // The handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_TRUE(s->requests().empty());
}

TEST(HttpsClient, OneClientServesSeveralRequests)
{
    auto s = StandIn::start();
    s->set_route("GET /a", { { "status", 200 }, { "body", "A" } });
    s->set_route("POST /b", { { "status", 201 }, { "body", "B" } });
    auto c = client();
    // Two rounds give the order GET, POST, GET, POST. The second GET follows a POST on the same
    // client, which is where a left-over method or body would show.
    for (int i = 0; i < 2; ++i) {
        auto a = c.send({ .method = "GET", .url = s->base_url() + "/a" });
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(a->body, "A");
        auto b = c.send({ .method = "POST", .url = s->base_url() + "/b", .body = "x" });
        ASSERT_TRUE(b.has_value()) << b.error();
        EXPECT_EQ(b->status, 201);
    }
    auto seen = s->requests();
    ASSERT_EQ(seen.size(), 4u);
    // Index 2 is the GET of the second round; it must carry neither the method nor the body "x" of
    // the POST before it.
    EXPECT_EQ(seen[2]["method"], "GET");
    EXPECT_EQ(body_of(seen[2]), "");
}

}
}
