#include "core/identity.h"
#include "core/strict_json.h"
#include "service/update_check.h"
#include "support/standin.h"

#include <gtest/gtest.h>

namespace brokerly::service {
namespace {

using namespace std::chrono_literals;
using test::StandIn;

TEST(UpdateCheck, VersionOrder)
{
    struct Case {
        char const* latest;
        bool newer;
    };
    Case const cases[] = {
        { "0.2.28", true },
        { "0.2.27", false },
        { "0.2.27.0", false },
        { "0.2.27.1", true },
        { "0.3", true },
        { "0.2.9", false },
        { "0.10", true },
        { "1", true },
        { "v1.0", false },
        { "0.2.28-beta", false },
        { " 0.2.28 ", true },
        { "0. 2 .28", true },
        { "0.2.\u00A028\u2003", true }, // no-break space before, em space after
        { "\u30000.3", true },          // ideographic space
        { "0.2.\u200B28", false },      // zero-width space is not white space
        { "+0.+2.+28", true },
        { "0.2.-28", false },
        { "0.2.18446744073709551616", false },
        { "0.2.18446744073709551615", true },
        { "", false },
        { "0.2.", false },
        { "..", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.latest + "\"");
        EXPECT_EQ(version_is_newer(c.latest, "0.2.27"), c.newer);
    }
}

TEST(UpdateCheck, ReplyFromTheVersionDocument)
{
    auto s = StandIn::start();
    std::string const base = s->base_url();
    // The expected reply is an ordered_json because its dump is compared as text: the order of the
    // members is part of what is checked.
    struct Case {
        char const* name;
        nlohmann::json doc;
        nlohmann::ordered_json reply;
    };
    // The cases that expect `newer` to be true name 0.2.28 outright, so they hold only while the
    // program's own version is below that.
    std::string const current = identity::version;
    Case const cases[] = {
        { "newer, all members",
            { { "version", "0.2.28" }, { "downloadUrl", base + "/download/sync.msi" }, { "page", base + "/releases/0.2.28" }, { "released", "2026-12-01" }, { "extra", 1 } },
            { { "current", current }, { "latest", "0.2.28" }, { "newer", true }, { "downloadUrl", base + "/download/sync.msi" },
                { "page", base + "/releases/0.2.28" }, { "released", "2026-12-01" } } },
        { "same, no page and no date",
            { { "version", current }, { "downloadUrl", base + "/d" } },
            { { "current", current }, { "latest", current }, { "newer", false }, { "downloadUrl", base + "/d" },
                { "page", base + "/download" }, { "released", "" } } },
        { "empty page",
            { { "version", "v1.0" }, { "downloadUrl", base + "/" }, { "page", "" } },
            { { "current", current }, { "latest", "v1.0" }, { "newer", false }, { "downloadUrl", base + "/" },
                { "page", base + "/download" }, { "released", "" } } },
        { "array form, members in their listed order",
            nlohmann::json::array({ "0.2.28", base + "/d", base + "/r", "2026-12-01" }),
            { { "current", current }, { "latest", "0.2.28" }, { "newer", true }, { "downloadUrl", base + "/d" },
                { "page", base + "/r" }, { "released", "2026-12-01" } } },
        { "array form without the optional members",
            nlohmann::json::array({ current, base + "/d" }),
            { { "current", current }, { "latest", current }, { "newer", false }, { "downloadUrl", base + "/d" },
                { "page", base + "/download" }, { "released", "" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        s->set_version_document(c.doc);
        auto reply = check_for_update_at(base, 20s);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->dump(), c.reply.dump());
    }
    // One request per case: a check neither retries nor fetches the page or the download it
    // reports.
    auto seen = s->requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/api/sync/version");
    EXPECT_EQ(test::header_of(seen[0], "user-agent"), "Brokerly-sync/" + std::string(identity::version));
}

// The JSON reader's own text for a document, which the check passes on.
std::string reader_error(std::string const& text)
{
    // Expected texts are taken from the reader itself, so the cases hold when its wording changes.
    // The shape lists just the two required members; a text that unexpectedly reads well fails the
    // test and yields an empty string.
    auto shape = json_doc::object({ { "version", json_doc::string() }, { "downloadUrl", json_doc::string() } });
    auto read = json_doc::read(text, *shape);
    EXPECT_FALSE(read.has_value());
    return read ? std::string() : read.error();
}

TEST(UpdateCheck, Failures)
{
    auto s = StandIn::start();
    std::string const base = s->base_url();
    // Wraps the members as the body of a 200 answer, so that the failure comes from the document
    // and not from the HTTP status.
    auto doc = [](nlohmann::json const& members) {
        return nlohmann::json { { "status", 200 }, { "body", members.dump() } };
    };
    struct Case {
        char const* name;
        nlohmann::json answer;
        std::string error;
    };
    // A download must begin with the site's base URL followed directly by a slash, compared
    // case-sensitively. Appending "0" to the base still passes a bare prefix comparison, which is
    // why the slash matters. `substr(5)` cuts off "https" so that the scheme can be put back in
    // capitals. The endless body must be refused for its size, before its braces are reported as
    // bad JSON.
    Case const cases[] = {
        { "not found", { { "status", 404 }, { "body", "{}" } }, "HTTP status 404 from " + base + "/api/sync/version" },
        { "server error", { { "status", 503 }, { "body", "" } }, "HTTP status 503 from " + base + "/api/sync/version" },
        { "HTML page", { { "status", 200 }, { "body", "<html>maintenance</html>" } }, reader_error("<html>maintenance</html>") },
        { "no version", doc({ { "downloadUrl", base + "/d" } }), "missing field `version`" },
        { "no download", doc({ { "version", "0.2.28" } }), "missing field `downloadUrl`" },
        { "version as a number", doc({ { "version", 28 }, { "downloadUrl", base + "/d" } }),
            reader_error(nlohmann::json { { "version", 28 }, { "downloadUrl", base + "/d" } }.dump()) },
        { "longer host name", doc({ { "version", "0.2.28" }, { "downloadUrl", base + "0/d" } }),
            "update document names a download outside 127.0.0.1" },
        { "no slash after the site", doc({ { "version", "0.2.28" }, { "downloadUrl", base } }),
            "update document names a download outside 127.0.0.1" },
        { "another site", doc({ { "version", "0.2.28" }, { "downloadUrl", "https://elsewhere.example/d" } }),
            "update document names a download outside 127.0.0.1" },
        { "site in capitals", doc({ { "version", "0.2.28" }, { "downloadUrl", "HTTPS" + base.substr(5) + "/d" } }),
            "update document names a download outside 127.0.0.1" },
        { "endless body", { { "status", 200 }, { "stream_bytes", 64 * 1024 * 1024 }, { "fill", "{" } },
            "the site's reply to /api/sync/version is larger than 16 KB; nothing of it was used" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        s->set_route("GET /api/sync/version", c.answer);
        EXPECT_ERROR(check_for_update_at(base, 20s), c.error);
    }

    // The server accepts the request but never completes an answer, so the short limit of 2
    // seconds decides how long this test takes. Only the start of the error is compared, which is
    // libcurl's own text for a timeout.
    s->set_route("GET /api/sync/version", { { "stall", true } });
    auto stalled = check_for_update_at(base, 2s);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().starts_with("Timeout was reached: ")) << stalled.error();
}

}
}
