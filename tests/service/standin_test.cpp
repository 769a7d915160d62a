// The stand-in service's answers that other tests build on.

#include "service/https_client.h"
#include "support/standin.h"

#include <gtest/gtest.h>

namespace brokerly::test {
namespace {

using namespace std::chrono_literals;

TEST(StandIn, RoutesAnswerInTurnAndByTag)
{
    auto s = StandIn::start();
    // An array of answers is used up one request at a time, and the last one then stays in place,
    // so these two serve all four steps below. Within the last answer, `if_none_match` swaps in
    // the 304 when the request carries the listed tag.
    s->set_route("GET /v1/pvptable/eu", nlohmann::json::array({
                                            { { "status", 503 }, { "body", "busy" } },
                                            { { "status", 200 }, { "headers", nlohmann::json::array({ { "ETag", "W/\"1\"" }, { "Content-Encoding", "gzip" } }) }, { "body_base64", "H4sIAAAAAAAA/6tWSlSyMqwFAK+sG1YHAAAA" }, { "if_none_match", { { "W/\"1\"", { { "status", 304 } } } } } },
                                        }));
    auto client = service::HttpsClient::create(20s);
    ASSERT_TRUE(client.has_value());
    std::string const url = s->base_url() + "/v1/pvptable/eu?x=1";

    struct Step {
        std::vector<service::HttpHeader> headers;
        int status;
        std::string body;
    };
    // The second body is the 27 gzip bytes that the base64 above decodes to, with an explicit
    // length because it contains NUL bytes. Getting them back unchanged shows that the client does
    // not decompress.
    Step const steps[] = {
        { {}, 503, "busy" },
        { {}, 200, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\xab\x56\x4a\x54\xb2\x32\xac\x05\x00\xaf\xac\x1b\x56\x07\x00\x00\x00", 27) },
        { { { "if-none-match", "W/\"1\"" } }, 304, "" },
        { { { "if-none-match", "W/\"2\"" } }, 200, "" },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.status);
        auto r = client->send({ .method = "GET", .url = url, .headers = step.headers });
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, step.status);
        // An empty body in a step means "not compared", as in the last step; for 304 emptiness is
        // itself the expectation.
        if (!step.body.empty() || step.status == 304) {
            EXPECT_EQ(r->body, step.body);
        }
        if (step.status == 200) {
            EXPECT_EQ(r->header("content-encoding"), "gzip");
        }
    }
    auto seen = s->requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["path"], "/v1/pvptable/eu");
    EXPECT_EQ(seen[0]["query"], "x=1");
    EXPECT_EQ(header_of(seen[2], "if-none-match"), "W/\"1\"");
}

TEST(StandIn, UnknownOperationsAreNotFound)
{
    // No route is set here, yet the request that gets the 404 is still recorded.
    auto s = StandIn::start();
    auto client = service::HttpsClient::create(20s);
    ASSERT_TRUE(client.has_value());
    auto r = client->send({ .method = "GET", .url = s->base_url() + "/v1/markets" });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(s->requests().size(), 1u);
}

}
}
