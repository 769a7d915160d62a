#include "core/identity.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_internal.h"
#include "pairing/pairing_state.h"
#include "service/service_commands.h"
#include "service/service_fixture.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

namespace brokerly::pairing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::body_of;

// 48 bytes lies inside the accepted token length; 39 and 65 are refused in StartRefusals.
std::string const token48(48, 't');
std::string const issued_key = "brk_0a1b2c3d4e5f6g7h";
std::string const issued_secret = "Abc-def_ghi-JKL_mno-PQR_stu-VWX_yz0-123_4"; // 41 bytes

// Each test gets a fresh service, settings folder and pairing slot. `env` comes first because
// `site` takes its address from it.
class Pairing : public ::testing::Test {
protected:
    test::ServiceHome env;
    PairingState state;
    std::vector<std::string> opened;
    // The callback stores each address in `opened` instead of starting a browser, so tests can see
    // which page a start would have shown.
    Site site { env.service->base_url(), 20s, [this](std::string const& url) { opened.push_back(url); } };

    void start_answer(json const& doc) { env.service->set_route("POST /api/pair/start", { { "status", 200 }, { "body", doc.dump() } }); }
    // Takes the whole answer, not just a document, so a test can also give a failing status or
    // drop the connection.
    void poll_answer(json const& answer) { env.service->set_route("POST /api/pair/poll", answer); }

    // `changes` replaces or adds top-level members but cannot remove one, which is why the
    // "missing interval" row below spells out its body by hand.
    static json start_doc(json const& changes = json::object())
    {
        json doc = { { "code", "ABCD-EF23" }, { "token", token48 }, { "expiresIn", 600 }, { "interval", 5 } };
        doc.update(changes);
        return doc;
    }

    // Starts a pairing whose token is `token48`.
    void start()
    {
        start_answer(start_doc());
        auto started = pair_start_at(state, site);
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    std::size_t requests_to(char const* path) { return env.service->requests_to(path).size(); }
};

// The expiry is cut to at most 900 and the interval is held between 2 and 30. So 3600 becomes 900,
// intervals 0 and 1 both become 2, and 45 becomes 30, while 900 and 30 pass unchanged.
TEST_F(Pairing, StartReplyClampsTheSitesNumbers)
{
    struct Case {
        char const* name;
        json changes;
        std::uint64_t expires_in;
        std::uint64_t interval;
    };
    Case const cases[] = {
        { "long expiry, short interval", { { "expiresIn", 3600 }, { "interval", 1 } }, 900, 2 },
        { "zero interval", { { "interval", 0 } }, 600, 2 },
        { "long interval", { { "interval", 45 } }, 600, 30 },
        { "limits themselves", { { "expiresIn", 900 }, { "interval", 30 } }, 900, 30 },
        { "extra members ignored", { { "extra", { 1, 2 } }, { "interval", 2 } }, 600, 2 },
    };
    // Like every document from the service, the start answer may come as an
    // array of its members in their listed order.
    start_answer(json::array({ "ABCD-EF23", token48, 600, 5 }));
    auto from_array = pair_start_at(state, site);
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ((*from_array)["code"], "ABCD-EF23");
    EXPECT_EQ((*from_array)["interval"], 5);
    std::string const base = env.service->base_url();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        start_answer(start_doc(c.changes));
        auto reply = pair_start_at(state, site);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        // An ordered document is needed because the comparison is on text: a plain json object
        // would sort its members and put "url" last.
        nlohmann::ordered_json expected;
        expected["code"] = "ABCD-EF23";
        // The page address carries the code without its dash: ABCD-EF23 becomes ABCDEF23.
        expected["url"] = base + "/connect/ABCDEF23";
        expected["expiresIn"] = c.expires_in;
        expected["interval"] = c.interval;
        EXPECT_EQ(reply->dump(), expected.dump());
        ASSERT_FALSE(opened.empty());
        // Only the latest address counts, as every start before this one has added its own.
        EXPECT_EQ(opened.back(), base + "/connect/ABCDEF23");
    }
    auto starts = env.service->requests_to("/api/pair/start");
    ASSERT_FALSE(starts.empty());
    // A start has nothing to tell the site, so it sends an empty body and therefore no content
    // type.
    EXPECT_EQ(body_of(starts[0]), "");
    EXPECT_EQ(test::header_of(starts[0], "content-type"), std::nullopt);
    EXPECT_EQ(test::header_of(starts[0], "user-agent"), "Brokerly-sync/" + std::string(identity::version));
}

// Two kinds of bad document are told apart. A member of the right type but the wrong shape gives
// "does not recognise"; a missing member, a wrong type, or a negative or fractional number gives
// "could not read". HTTP failures have their own texts for 429, for server errors and for other
// refusals.
TEST_F(Pairing, StartRefusals)
{
    std::string const unrecognised = "127.0.0.1 sent a code sync does not recognise";
    std::string const unreadable = "127.0.0.1 sent a reply sync could not read";
    auto answer = [](json const& doc) { return json { { "status", 200 }, { "body", doc.dump() } }; };
    struct Case {
        char const* name;
        json answer;
        std::string error;
    };
    // "ABCDEF23X" and "ABC-DEF23" have the nine characters of a valid code, so what fails there is
    // the place of the dash and not the length.
    Case const cases[] = {
        { "digit 1 in the code", answer(start_doc({ { "code", "ABC1-EF23" } })), unrecognised },
        { "code in lower case", answer(start_doc({ { "code", "abcd-ef23" } })), unrecognised },
        { "code without the dash", answer(start_doc({ { "code", "ABCDEF23X" } })), unrecognised },
        { "dash in the fourth place", answer(start_doc({ { "code", "ABC-DEF23" } })), unrecognised },
        { "code too long", answer(start_doc({ { "code", "ABCD-EF234" } })), unrecognised },
        { "39-byte token", answer(start_doc({ { "token", std::string(39, 't') } })), unrecognised },
        { "65-byte token", answer(start_doc({ { "token", std::string(65, 't') } })), unrecognised },
        { "missing interval", { { "status", 200 }, { "body", R"({"code":"ABCD-EF23","token":")" + token48 + R"(","expiresIn":600})" } }, unreadable },
        { "negative expiry", answer(start_doc({ { "expiresIn", -1 } })), unreadable },
        { "fractional interval", answer(start_doc({ { "interval", 2.5 } })), unreadable },
        { "code as a number", answer(start_doc({ { "code", 12345678 } })), unreadable },
        { "not JSON", { { "status", 200 }, { "body", "<html></html>" } }, unreadable },
        { "rate limited", { { "status", 429 }, { "body", "" } },
            "127.0.0.1 is limiting connect attempts from this address; wait a few minutes and press Connect again" },
        { "server problem", { { "status", 502 }, { "body", "" } }, "127.0.0.1 had a problem (HTTP 502); press Connect again in a minute" },
        { "refused", { { "status", 403 }, { "body", "" } }, "127.0.0.1 refused the request (HTTP 403); press Connect again" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        env.service->set_route("POST /api/pair/start", c.answer);
        EXPECT_ERROR(pair_start_at(state, site), c.error);
        // Nothing is under way afterwards.
        auto poll = pair_poll_at(state, site);
        ASSERT_TRUE(poll.has_value()) << poll.error();
        EXPECT_EQ((*poll)["status"], "idle");
    }
    // No page may open for a refused start, and the polls above must have been answered without
    // asking the site.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(requests_to("/api/pair/poll"), 0u);
}

TEST_F(Pairing, PollWithoutPairingSendsNothing)
{
    auto reply = pair_poll_at(state, site);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // Compared as text, which fixes the member order and requires keyId and message to be present
    // as null rather than left out.
    EXPECT_EQ(reply->dump(), R"({"status":"idle","keyId":null,"message":null})");
    auto cancelled = pair_cancel_at(state, site);
    EXPECT_TRUE(cancelled.has_value());
    // Covers the cancel too: without a token there is nothing to tell the site.
    EXPECT_TRUE(env.service->requests().empty());
}

// Settings that the approval does not concern must survive it, so the file starts with a path and
// a game next to an empty key and secret.
TEST_F(Pairing, ApprovalSavesTheKeyAndEndsThePairing)
{
    env.use_settings({ { "savedVariablesPath", "/games/WTF/Brokerly.lua" }, { "game", "classic-era" }, { "keyId", "" }, { "secret", "" } });
    start();
    poll_answer({ { "status", 200 }, { "body", json { { "status", "approved" }, { "keyId", issued_key }, { "secret", issued_secret } }.dump() } });

    auto reply = pair_poll_at(state, site);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The reply names the key but does not include the secret, which goes to the settings alone.
    EXPECT_EQ(reply->dump(), R"({"status":"approved","keyId":")" + issued_key + R"(","message":null})");

    auto polls = env.service->requests_to("/api/pair/poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(body_of(polls[0]), R"({"token":")" + token48 + R"("})");
    EXPECT_EQ(test::header_of(polls[0], "content-type"), "application/json");

    auto saved = settings::load_settings();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->key_id, issued_key);
    EXPECT_EQ(saved->secret.reveal(), issued_secret);
    // The address of the service that issued the key is saved along with it.
    EXPECT_EQ(saved->api_url, env.service->base_url());
    EXPECT_EQ(saved->saved_variables_path, "/games/WTF/Brokerly.lua");
    EXPECT_EQ(saved->game, "classic-era");

    auto next = pair_poll_at(state, site);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ((*next)["status"], "idle");
    // Still one request: the approval cleared the token, so the second poll was answered locally.
    EXPECT_EQ(requests_to("/api/pair/poll"), 1u);
}

TEST_F(Pairing, KeysOfTheWrongShapeAreNotSaved)
{
    std::string const no_key = "the site approved the request but sent no key";
    std::string const bad_shape = "the site sent a key in a shape sync does not recognise; nothing was saved";
    struct Case {
        char const* name;
        json doc;
        std::string error;
    };
    // A missing or null member counts as no key, while a number in its place makes the reply
    // unreadable. The secret with the dot is 41 bytes, just as long as the valid one, so only the
    // character can be the reason for refusing it.
    Case const cases[] = {
        { "upper case in the key id", { { "status", "approved" }, { "keyId", "brk_0A1b2c3d4e5f6g7h" }, { "secret", issued_secret } }, bad_shape },
        { "15 characters after the prefix", { { "status", "approved" }, { "keyId", "brk_0a1b2c3d4e5f6g7" }, { "secret", issued_secret } }, bad_shape },
        { "other prefix", { { "status", "approved" }, { "keyId", "brx_0a1b2c3d4e5f6g7h" }, { "secret", issued_secret } }, bad_shape },
        { "31-byte secret", { { "status", "approved" }, { "keyId", issued_key }, { "secret", std::string(31, 'a') } }, bad_shape },
        { "65-byte secret", { { "status", "approved" }, { "keyId", issued_key }, { "secret", std::string(65, 'a') } }, bad_shape },
        { "dot in the secret", { { "status", "approved" }, { "keyId", issued_key }, { "secret", std::string(40, 'a') + "." } }, bad_shape },
        { "no key id", { { "status", "approved" }, { "secret", issued_secret } }, no_key },
        { "null secret", { { "status", "approved" }, { "keyId", issued_key }, { "secret", nullptr } }, no_key },
        { "key id as a number", { { "status", "approved" }, { "keyId", 7 }, { "secret", issued_secret } }, "127.0.0.1 sent a reply sync could not read" },
    };
    start();
    // Read once before any poll and compared byte for byte each round, so even a partial save or a
    // rewrite with other formatting would show.
    auto const before = test::read_file(env.home.config_dir() / "settings.json");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        poll_answer({ { "status", 200 }, { "body", c.doc.dump() } });
        EXPECT_ERROR(pair_poll_at(state, site), c.error);
        EXPECT_EQ(test::read_file(env.home.config_dir() / "settings.json"), before);
    }
    // The pairing is still under way: every poll reached the site.
    EXPECT_EQ(requests_to("/api/pair/poll"), std::size(cases));
}

// Each row polls twice: first with the answer under test, then with "pending" to learn whether the
// token was kept. "retry" is not sent by the site: it is the reply made for 429, server errors and
// lost connections, and it keeps the pairing. "pending" keeps it as well, and every other status
// in the table ends it.
TEST_F(Pairing, PollAnswers)
{
    struct Case {
        char const* name;
        json answer;
        char const* status;
        std::optional<std::string> message;
        bool still_pairing;
    };
    auto doc = [](json const& d) { return json { { "status", 200 }, { "body", d.dump() } }; };
    // Statuses are compared exactly, so "Pending" is not "pending": it is passed on unchanged and
    // ends the pairing.
    Case const cases[] = {
        { "pending", doc({ { "status", "pending" }, { "keyId", nullptr } }), "pending", std::nullopt, true },
        { "array form", doc(json::array({ "pending", nullptr, nullptr })), "pending", std::nullopt, true },
        { "array form, final word", doc(json::array({ "expired" })), "expired", std::nullopt, false },
        { "rate limited", { { "status", 429 }, { "body", "" } }, "retry",
            "127.0.0.1 is limiting connect attempts from this address; wait a few minutes and press Connect again", true },
        { "unavailable", { { "status", 503 }, { "body", "<html>" } }, "retry", "127.0.0.1 had a problem (HTTP 503); press Connect again in a minute", true },
        { "connection dropped", { { "drop", true } }, "retry",
            "could not reach 127.0.0.1 (Server returned nothing (no headers, no data): Empty reply from server)", true },
        { "another case is a final word", doc({ { "status", "Pending" } }), "Pending", std::nullopt, false },
        { "denied", doc({ { "status", "denied" } }), "denied", std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in every round, because some rows end the pairing. Where the row before kept it,
        // this start replaces it.
        start();
        poll_answer(c.answer);
        auto reply = pair_poll_at(state, site);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["status"], c.status);
        EXPECT_EQ((*reply)["keyId"], nullptr);
        if (c.message)
            EXPECT_EQ((*reply)["message"], *c.message);
        else
            EXPECT_EQ((*reply)["message"], nullptr);

        std::size_t const polls = requests_to("/api/pair/poll");
        poll_answer(doc({ { "status", "pending" } }));
        auto next = pair_poll_at(state, site);
        ASSERT_TRUE(next.has_value()) << next.error();
        EXPECT_EQ((*next)["status"], c.still_pairing ? "pending" : "idle");
        EXPECT_EQ(requests_to("/api/pair/poll"), polls + (c.still_pairing ? 1 : 0));
    }
}

// Unlike the "retry" answers, these come back as errors, yet they keep the token too. One start
// before the loop is enough for that reason, and the final poll proves it.
TEST_F(Pairing, PollFailuresKeepThePairing)
{
    struct Case {
        char const* name;
        json answer;
        char const* error;
    };
    Case const cases[] = {
        { "not found", { { "status", 404 }, { "body", "" } }, "127.0.0.1 refused the request (HTTP 404); press Connect again" },
        { "not JSON", { { "status", 200 }, { "body", "pending" } }, "127.0.0.1 sent a reply sync could not read" },
        { "no status", { { "status", 200 }, { "body", R"({"keyId":null})" } }, "127.0.0.1 sent a reply sync could not read" },
    };
    start();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        poll_answer(c.answer);
        EXPECT_ERROR(pair_poll_at(state, site), c.error);
    }
    // keyId is left out entirely here, which is accepted: of the reply's members, a pending answer
    // needs only the status.
    poll_answer({ { "status", 200 }, { "body", R"({"status":"pending"})" } });
    auto next = pair_poll_at(state, site);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ((*next)["status"], "pending");
}

TEST_F(Pairing, NewStartCancelsTheOldTokenFirst)
{
    // The stand-in's own pairing: fresh tokens for every start.
    ASSERT_TRUE(pair_start_at(state, site).has_value());
    auto first = env.service->requests_to("/api/pair/start");
    ASSERT_TRUE(pair_start_at(state, site).has_value());

    auto seen = env.service->requests();
    // One start, then a cancel and a second start. The cancel has to come before the new start,
    // while the slot still holds the old token.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["path"], "/api/pair/start");
    EXPECT_EQ(seen[1]["path"], "/api/pair/cancel");
    EXPECT_EQ(seen[2]["path"], "/api/pair/start");
    std::string const cancelled = json::parse(body_of(seen[1]))["token"];

    // The old token is dead on the site, the new one is the one polled.
    auto poll = pair_poll_at(state, site);
    ASSERT_TRUE(poll.has_value()) << poll.error();
    EXPECT_EQ((*poll)["status"], "pending");
    auto polls = env.service->requests_to("/api/pair/poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_NE(json::parse(body_of(polls[0]))["token"], cancelled);
}

// Cancelling succeeds for the caller whatever the site answers, and the token is dropped in each
// case. The site is still told, with the token in the body.
TEST_F(Pairing, CancelNeverFails)
{
    struct Case {
        char const* name;
        json answer;
    };
    Case const cases[] = {
        { "accepted", { { "status", 204 } } },
        { "server error", { { "status", 500 }, { "body", "oops" } } },
        { "connection dropped", { { "drop", true } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        env.service->set_route("POST /api/pair/cancel", c.answer);
        auto cancelled = pair_cancel_at(state, site);
        EXPECT_TRUE(cancelled.has_value());
        auto cancels = env.service->requests_to("/api/pair/cancel");
        ASSERT_FALSE(cancels.empty());
        EXPECT_EQ(body_of(cancels.back()), R"({"token":")" + token48 + R"("})");
        EXPECT_EQ(test::header_of(cancels.back(), "content-type"), "application/json");
        auto poll = pair_poll_at(state, site);
        ASSERT_TRUE(poll.has_value());
        EXPECT_EQ((*poll)["status"], "idle");
    }
    // A site that cannot be reached at all.
    start();
    // The pairing was started with the working site and only the cancel goes to this address. It
    // has no callback because a cancel opens no page.
    Site const unreachable { "https://127.0.0.1:1", 5s, nullptr };
    EXPECT_TRUE(pair_cancel_at(state, unreachable).has_value());
}

TEST_F(Pairing, PoisonedSlot)
{
    // An exception thrown while the slot is being changed comes back as an error and marks the
    // slot for good, since its content may be half changed. The return type is written out because
    // a lambda that only throws would otherwise return void.
    auto poisoned = state.token.with([](std::optional<std::string>&) -> Result<Done> { throw std::runtime_error("mid-change"); });
    EXPECT_ERROR(poisoned, "pair lock poisoned");
    EXPECT_ERROR(pair_start_at(state, site), "pair lock poisoned");
    EXPECT_ERROR(pair_poll_at(state, site), "pair lock poisoned");
    EXPECT_ERROR(pair_cancel_at(state, site), "pair lock poisoned");
    // All three calls look at the slot before they contact the site, so a poisoned one causes no
    // traffic, not even a start.
    EXPECT_TRUE(env.service->requests().empty());
}

TEST_F(Pairing, ApprovedKeySignsTheNextUpload)
{
    env.use_settings({ { "keyId", "" }, { "secret", "" } });
    ASSERT_TRUE(pair_start_at(state, site).has_value());
    auto pending = pair_poll_at(state, site);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    EXPECT_EQ((*pending)["status"], "pending");

    env.service->approve_pairing(issued_key, issued_secret);
    auto approved = pair_poll_at(state, site);
    ASSERT_TRUE(approved.has_value()) << approved.error();
    EXPECT_EQ((*approved)["status"], "approved");
    EXPECT_EQ((*approved)["keyId"], issued_key);

    auto upload = service::send_upload(service::scan_upload, R"({"scan":1})");
    ASSERT_TRUE(upload.has_value()) << upload.error();
    EXPECT_EQ((*upload)["status"], 202);
    auto uploads = env.service->requests_to("/v1/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["verified"], true) << uploads[0]["verify_error"];
    EXPECT_EQ(test::header_of(uploads[0], "x-brk-key"), issued_key);
}

// I, L, O and 0 are refused in a code, as is 1 in StartRefusals. A key id is "brk_" and 16
// characters, with no dash among them, while a secret may contain dashes and underscores. Secrets
// of 32 and 64 bytes are the accepted ends of the range; 31 and 65 are refused above.
TEST(PairingShapes, CodesAndKeys)
{
    EXPECT_TRUE(is_pairing_code("ABCD-EF23"));
    EXPECT_TRUE(is_pairing_code("ZZZZ-9999"));
    for (char const* bad : { "ABCI-EF23", "ABCL-EF23", "ABCO-EF23", "ABC0-EF23", "ABCD_EF23", "ABCD-EF2", "" })
        EXPECT_FALSE(is_pairing_code(bad)) << bad;
    EXPECT_TRUE(is_issued_key_id("brk_0123456789abcdef"));
    EXPECT_FALSE(is_issued_key_id("brk_0123456789abcde-"));
    EXPECT_TRUE(is_issued_secret(std::string(32, 'a')));
    EXPECT_TRUE(is_issued_secret(std::string(64, '_')));
}

}
}
