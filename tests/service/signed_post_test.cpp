#include "core/base64.h"
#include "core/identity.h"
#include "service/service_commands.h"
#include "service/service_fixture.h"
#include "service/signed_post_internal.h"
#include "service/signing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace brokerly::service {
namespace {

using namespace std::chrono_literals;
using test::body_of;
using test::header_of;

// The literal server times in the refusal cases are written against this value: 1700003600 is one
// hour after it and gives an offset of 3600. Change them together.
constexpr std::int64_t fixed_now = 1'700'000'000;

std::chrono::system_clock::time_point at(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The clock stands still at the given second, so a timestamp differs from it only by the clock
// offset, and a deadline cannot be counted by it. The lambda holds its own copy of seconds because
// it is called after this function has returned.
SignedPostOptions fixed_clock(std::int64_t seconds = fixed_now, std::chrono::milliseconds deadline = 20s)
{
    return { .deadline = deadline, .clock = [seconds] { return at(seconds); } };
}

// Inflates exactly one gzip member in a single call and fails the test if anything follows it. The
// result must fit in 1 MiB: with a longer one inflate would stop short of Z_STREAM_END.
std::string gunzip(std::string const& member)
{
    z_stream stream {};
    // Window bits of 15 allow the largest window, and the added 16 makes zlib accept the gzip
    // wrapper only, so a bare zlib or deflate stream fails. EXPECT is used because a fatal ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    // The buffer was made at full size for inflate to write into; only the first total_out bytes
    // are the result.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// The names of the signing headers in the order the service received them.
std::vector<std::string> signing_header_names(nlohmann::json const& request)
{
    std::vector<std::string> names;
    for (auto const& h : request["headers"]) {
        std::string name = h[0];
        // Names are compared in lower case, as the tests expect the service to record them. Other
        // headers, such as user-agent, are left out so that only the order of these matters.
        if (name.starts_with("x-brk-") || name == "content-type" || name == "content-encoding")
            names.push_back(name);
    }
    return names;
}

// Each test gets a new instance, hence a fresh home and a service with no requests recorded. The
// offset is not part of it and is reset both before and after, so that a correction learned in one
// test does not shift the timestamps of the next.
class SignedPost : public ::testing::Test {
protected:
    void SetUp() override { set_clock_offset(0); }
    void TearDown() override { set_clock_offset(0); }
    test::ServiceHome env;
};

// Runs each upload command and the key check once on the real clock, then rebuilds the signature
// from the bytes the service received, rather than relying on its verdict alone.
TEST_F(SignedPost, CommandsSignAndSendExactlyWhatTheServiceChecks)
{
    struct Case {
        char const* path;
        std::string_view command;
        bool compressed;
        int status;
    };
    Case const cases[] = {
        { "/v1/upload", "upload_scan", true, 202 },
        { "/v1/upload/observations", "upload_observations", true, 202 },
        { "/v1/upload/ledger", "upload_ledger", true, 200 },
        { "/v1/upload/sightings", "upload_sightings", true, 200 },
        { "/v1/upload/pvp-points", "upload_pvp_points", true, 200 },
        { "/v1/upload/check", "check_key", false, 200 },
    };
    // The extra one is check_key, which is not in signed_uploads. An upload added to that table
    // fails here until it has a row above.
    ASSERT_EQ(std::size(cases), signed_uploads.size() + 1);
    auto const send = [](std::string_view command, std::string const& body) {
        for (auto const& upload : signed_uploads) {
            if (upload.command == command)
                return send_upload(upload, body);
        }
        // A name not found in the table falls through to the key check, which ignores the given
        // body and sends its own. A misspelt upload name would still be noticed, as no request
        // would arrive at that row's path.
        return check_key();
    };
    // Not JSON at all: the core sends what it is given.
    std::string const body = "{\"scan\": [1, 2, 3], \"name\": \"\xc3\xa9\"} not json";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Taken before and after the call, in whole seconds, these bracket sentTs; the second may
        // change while the request is under way.
        auto const before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto reply = send(c.command, body);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        auto const after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

        std::vector<std::string> members;
        for (auto const& [name, value] : reply->items())
            members.push_back(name);
        // The order counts as well as the names, since the members are collected as the reply
        // lists them.
        EXPECT_EQ(members, (std::vector<std::string> { "status", "body", "sentTs", "clockOffset" }));
        EXPECT_EQ((*reply)["status"], c.status);
        EXPECT_EQ((*reply)["clockOffset"], 0);
        std::int64_t const sent_ts = (*reply)["sentTs"];
        EXPECT_GE(sent_ts, before);
        EXPECT_LE(sent_ts, after);

        auto seen = env.service->requests_to(c.path);
        // Each path occurs in one row only, so requests of earlier rows need not be cleared.
        ASSERT_EQ(seen.size(), 1u);
        auto const& r = seen[0];
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["verified"], true) << r["verify_error"];
        // This is the order in which the headers must arrive; content-encoding comes last and must
        // be absent when the body is not compressed.
        std::vector<std::string> expected { "content-type", "x-brk-key", "x-brk-ts", "x-brk-nonce", "x-brk-signature" };
        if (c.compressed)
            expected.push_back("content-encoding");
        EXPECT_EQ(signing_header_names(r), expected);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(header_of(r, "x-brk-key"), test::test_key_id);
        EXPECT_EQ(header_of(r, "x-brk-ts"), std::to_string(sent_ts));
        EXPECT_EQ(header_of(r, "user-agent"), "Brokerly-sync/" + std::string(identity::version));

        std::string const received = body_of(r);
        EXPECT_EQ(r["body_sha256"], sha256_hex(received));
        // The signed text is four lines: the tag, the timestamp, the nonce and the hash of the
        // body as sent. For an upload that is the hash of the gzip bytes, not of the JSON, so
        // compression has to come before signing.
        std::string const signing = "BRK1\n" + std::to_string(sent_ts) + "\n" + *header_of(r, "x-brk-nonce") + "\n" + sha256_hex(received);
        EXPECT_EQ(header_of(r, "x-brk-signature"), hmac_sha256_hex(test::test_secret, signing));
        if (c.compressed) {
            // The length is given because the header holds zero bytes, at which a plain literal
            // would end. The time field is zero, so the same body does not pack differently from
            // one second to the next.
            EXPECT_EQ(received.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
            EXPECT_EQ(gunzip(received), body);
        } else {
            EXPECT_EQ(received, R"({"check":true})");
        }
    }
}

TEST_F(SignedPost, EmptyBodyIsSentAsAnEmptyGzipMember)
{
    auto reply = signed_post("/v1/upload", "", Compress::Yes);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 202);
    auto seen = env.service->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["verified"], true) << seen[0]["verify_error"];
    std::string const received = body_of(seen[0]);
    // That is 10 bytes of header, 2 for the empty block and 8 for the checksum and length.
    EXPECT_EQ(received.size(), 20u); // header, an empty final block, CRC and length
    EXPECT_EQ(gunzip(received), "");
}

TEST_F(SignedPost, BodyOfSeveralBlocksInflatesWholeAtTheServiceAndWithGzip)
{
    std::string body;
    // The size is just past three blocks, so the last one is only partly filled. The changing
    // numbers keep the text from being one short repeated pattern.
    for (unsigned i = 0; body.size() < 3 * gzip_block_size + 7; ++i) {
        body += std::to_string(i * 7919 % 100003);
        body += ",\"Seller\",";
    }
    auto reply = send_upload(scan_upload, body);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["status"], 202);
    auto seen = env.service->requests_to("/v1/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["verified"], true) << seen[0]["verify_error"];

    test::TempDir dir;
    auto const packed = dir.path() / "body.gz";
    auto const unpacked = dir.path() / "body";
    test::write_file(packed, body_of(seen[0]));
    std::string const command = "gzip -d -c '" + packed.string() + "' > '" + unpacked.string() + "'";
    // The gzip program serves as a reader independent of this code; a damaged or cut stream gives
    // a nonzero exit status.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print both long bodies.
    EXPECT_TRUE(test::read_file(unpacked) == body);
}

TEST_F(SignedPost, NothingIsSentWithoutKeyOrOverPlainHttp)
{
    std::string const base = env.service->base_url();
    // Dropping the 5 letters of "https" leaves "://" and the rest, so only the scheme differs from
    // the working address.
    std::string const http = "http" + base.substr(5);
    struct Case {
        char const* name;
        nlohmann::json settings;
        char const* error;
    };
    // Each row spoils one member of otherwise working settings. The scheme must match exactly:
    // capitals or a leading space are refused too, and "https:/" is one character short of it. The
    // line break in the last key id would otherwise begin a header line of its own.
    Case const cases[] = {
        { "no key id", { { "keyId", "" } }, "upload key is not configured" },
        { "no secret", { { "secret", "" } }, "upload key is not configured" },
        { "plain http", { { "apiUrl", http } }, "refusing to upload over a non-https API address" },
        { "scheme in capitals", { { "apiUrl", "HTTPS" + base.substr(5) } }, "refusing to upload over a non-https API address" },
        { "space before the scheme", { { "apiUrl", " " + base } }, "refusing to upload over a non-https API address" },
        { "shorter than the scheme", { { "apiUrl", "https:/" } }, "refusing to upload over a non-https API address" },
        { "control character in the key id", { { "keyId", "brk_a\r\nx-evil: 1" } }, "invalid request: header x-brk-key holds a character that cannot be sent" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        env.use_settings(c.settings);
        EXPECT_ERROR(send_upload(scan_upload, "{}"), c.error);
        EXPECT_ERROR(check_key(), c.error);
    }
    // Checked once after the loop, this covers both calls of each row: the refusal has to come
    // before anything is sent.
    EXPECT_TRUE(env.service->requests().empty());
}

TEST_F(SignedPost, EveryCommandNeedsAKeyWhenThereIsNoSettingsFile)
{
    // The fixture has already written the file. Without it the commands must report a missing key,
    // the same error as for an empty one, not a failure to read.
    std::filesystem::remove(env.home.config_dir() / "settings.json");
    for (auto const& upload : signed_uploads)
        EXPECT_ERROR(send_upload(upload, "{}"), "upload key is not configured");
    EXPECT_ERROR(check_key(), "upload key is not configured");
    EXPECT_TRUE(env.service->requests().empty());
}

TEST_F(SignedPost, TrailingSlashesOfTheBaseAddressAreDropped)
{
    struct Case {
        char const* suffix;
        char const* path;
    };
    Case const cases[] = {
        { "", "/v1/upload/check" },
        { "/", "/v1/upload/check" },
        { "///", "/v1/upload/check" },
        { "/api/", "/api/v1/upload/check" },
        { "/api", "/api/v1/upload/check" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.suffix);
        env.use_settings({ { "apiUrl", env.service->base_url() + c.suffix } });
        // Without this, the route of the first rows would still answer at /v1/upload/check and
        // hide an "/api" prefix lost from the address.
        env.service->clear_routes();
        env.service->set_route(std::string("POST ") + c.path, { { "status", 200 }, { "body", "ok" } });
        auto reply = check_key();
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["body"], "ok");
    }
    EXPECT_EQ(env.service->requests().size(), std::size(cases));
}

// The service is an hour ahead, so the first request at 1700000000 is refused and the second goes
// out with 1700003600. The retry needs a new nonce and signature but carries the same body.
TEST_F(SignedPost, SlowClockIsCorrectedOnce)
{
    env.service->set_server_now(fixed_now + 3600);
    auto reply = signed_post("/v1/upload/check", R"({"check":true})", Compress::No, fixed_clock());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->clock_offset, 3600);
    EXPECT_EQ(reply->sent_ts, static_cast<std::uint64_t>(fixed_now + 3600));
    EXPECT_EQ(clock_offset(), 3600);

    auto seen = env.service->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header_of(seen[0], "x-brk-ts"), std::to_string(fixed_now));
    EXPECT_EQ(header_of(seen[1], "x-brk-ts"), std::to_string(fixed_now + 3600));
    EXPECT_EQ(seen[1]["verified"], true);
    EXPECT_NE(header_of(seen[0], "x-brk-nonce"), header_of(seen[1], "x-brk-nonce"));
    EXPECT_EQ(seen[0]["body_sha256"], seen[1]["body_sha256"]);

    // Later requests start from the corrected clock.
    auto next = signed_post("/v1/upload/check", R"({"check":true})", Compress::No, fixed_clock());
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->sent_ts, static_cast<std::uint64_t>(fixed_now + 3600));
    // Two requests for the first call and one for this: the remembered offset spares it a refusal.
    EXPECT_EQ(env.service->requests().size(), 3u);
}

TEST_F(SignedPost, RepliesThatMustNotBeRetried)
{
    auto refusal = [](std::string const& body) {
        return nlohmann::json { { "status", 401 }, { "body", body } };
    };
    struct Case {
        char const* name;
        nlohmann::json answers;
        int status;
        std::size_t requests;
        std::int64_t offset;
    };
    // A retry needs status 401, the exact error text, a whole-number server time within 2020 to
    // 2100, and an offset other than the one just used. The time 1700000000 gives offset 0,
    // already in use, so a retry would repeat the same timestamp. In the last row the first
    // refusal gives 3600; the second would give 7200, but it is returned as the reply and the
    // offset stays at 3600.
    Case const cases[] = {
        { "server time before 2020", refusal(R"({"error":"clock window","serverTs":1577836799})"), 401, 1, 0 },
        { "server time after 2100", refusal(R"({"error":"clock window","serverTs":4102444801})"), 401, 1, 0 },
        { "server time with a fraction", refusal(R"({"error":"clock window","serverTs":1700003600.5})"), 401, 1, 0 },
        { "server time with an exponent", refusal(R"({"error":"clock window","serverTs":17e8})"), 401, 1, 0 },
        { "server time as text", refusal(R"({"error":"clock window","serverTs":"1700003600"})"), 401, 1, 0 },
        { "no server time", refusal(R"({"error":"clock window"})"), 401, 1, 0 },
        { "not about the clock", refusal(R"({"error":"bad key","serverTs":1700003600})"), 401, 1, 0 },
        { "other case", refusal(R"({"error":"Clock Window","serverTs":1700003600})"), 401, 1, 0 },
        { "not an object", refusal(R"(["clock window",1700003600])"), 401, 1, 0 },
        { "same offset as used", refusal(R"({"error":"clock window","serverTs":1700000000})"), 401, 1, 0 },
        { "not 401", { { "status", 403 }, { "body", R"({"error":"clock window","serverTs":1700003600})" } }, 403, 1, 0 },
        { "second refusal after a correction",
            { refusal(R"({"error":"clock window","serverTs":1700003600})"), refusal(R"({"error":"clock window","serverTs":1700007200})") },
            401, 2, 3600 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        set_clock_offset(0);
        std::size_t const before = env.service->requests().size();
        env.service->clear_routes();
        env.service->set_route("POST /v1/upload/check", c.answers);
        auto reply = signed_post("/v1/upload/check", "{}", Compress::No, fixed_clock());
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->status, c.status);
        // The service's record grows over all rows, so only the difference belongs to this one.
        EXPECT_EQ(env.service->requests().size() - before, c.requests);
        EXPECT_EQ(reply->clock_offset, c.offset);
        // A row with a list holds one answer for each request, and the caller must get the last of
        // them.
        auto const& last = c.answers.is_array() ? c.answers.back() : c.answers;
        EXPECT_EQ(reply->body, last["body"]);
    }
}

TEST_F(SignedPost, EveryStatusIsAReply)
{
    struct Case {
        nlohmann::json answer;
        int status;
        std::string body;
    };
    // Error statuses come back as replies, not as failed calls, with the body unchanged. The
    // exception is the last row: the expected bytes ef bf bd are U+FFFD, put in place of what is
    // not valid UTF-8.
    Case const cases[] = {
        { { { "status", 500 }, { "body", "<html><body>Internal error</body></html>" } }, 500, "<html><body>Internal error</body></html>" },
        { { { "status", 400 }, { "body", R"({"error":"bad scan"})" } }, 400, R"({"error":"bad scan"})" },
        { { { "status", 422 }, { "body", "" } }, 422, "" },
        { { { "status", 503 }, { "body_base64", "b2sg/3g=" } }, 503, "ok \xef\xbf\xbdx" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        env.service->set_route("POST /v1/upload", c.answer);
        auto reply = send_upload(scan_upload, "{}");
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["status"], c.status);
        EXPECT_EQ((*reply)["body"], c.body);
    }
}

TEST_F(SignedPost, ClockBeforeZeroSendsZero)
{
    env.service->set_route("POST /v1/upload/check", { { "status", 200 }, { "body", "ok" } });
    // The clock plus this offset is 1700000000 - 1700000100 = -100, which must be sent as 0 and
    // not wrap round to a huge unsigned number.
    set_clock_offset(-fixed_now - 100);
    auto reply = signed_post("/v1/upload/check", "{}", Compress::No, fixed_clock());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->sent_ts, 0u);
    auto seen = env.service->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(header_of(seen[0], "x-brk-ts"), "0");
    EXPECT_EQ(seen[0]["verified"], true);
}

// Unlike an offset that leads below zero, a clock that itself stands before the epoch is not
// raised to 0: the call fails before sending.
TEST_F(SignedPost, ClockBefore1970IsAnError)
{
    EXPECT_ERROR(signed_post("/v1/upload/check", "{}", Compress::No, fixed_clock(-1)), "second time provided was later than self");
    EXPECT_TRUE(env.service->requests().empty());
}

TEST_F(SignedPost, SameBodyInTheSameSecondGetsFreshNonces)
{
    // The service's time matches the fixed clock, so neither call is corrected and both carry the
    // same timestamp. Only the nonce is left to make the signatures differ.
    env.service->set_server_now(fixed_now);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(signed_post("/v1/upload", "{}", Compress::Yes, fixed_clock()).has_value());
    auto seen = env.service->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header_of(seen[0], "x-brk-ts"), header_of(seen[1], "x-brk-ts"));
    EXPECT_NE(header_of(seen[0], "x-brk-nonce"), header_of(seen[1], "x-brk-nonce"));
    EXPECT_NE(header_of(seen[0], "x-brk-signature"), header_of(seen[1], "x-brk-signature"));
    EXPECT_EQ(seen[0]["verified"], true);
    EXPECT_EQ(seen[1]["verified"], true);
}

TEST_F(SignedPost, DeadlineBeforeAndAfterTheStatus)
{
    // No status comes within the 2 seconds, so there is nothing to return and the call is an
    // error.
    env.service->set_route("POST /v1/upload", { { "stall", true } });
    auto stalled = signed_post("/v1/upload", "{}", Compress::Yes, fixed_clock(fixed_now, 2s));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().starts_with("Timeout was reached: ")) << stalled.error();

    // The status arrived but the body never ends: a reply with no body.
    env.service->set_route("POST /v1/upload", { { "status", 202 }, { "headers", { { "Content-Length", "50" } } }, { "body", "partial" } });
    auto partial = signed_post("/v1/upload", "{}", Compress::Yes, fixed_clock(fixed_now, 2s));
    ASSERT_TRUE(partial.has_value()) << partial.error();
    EXPECT_EQ(partial->status, 202);
    EXPECT_EQ(partial->body, "");
}

TEST_F(SignedPost, RepliesAreReadUpTo1MB)
{
    struct Case {
        char const* name;
        nlohmann::json answer;
        std::optional<std::size_t> body_size; // nothing: the call fails
    };
    // The limit is inclusive: 1048576 bytes are returned whole and 1048577 fail the call. A reply
    // that is too large is an error, not a shortened body, so a caller cannot take a part for the
    // whole.
    Case const cases[] = {
        { "exactly 1 MiB", { { "status", 200 }, { "body", std::string(1024 * 1024, 'a') } }, 1024 * 1024 },
        { "one byte more", { { "status", 200 }, { "body", std::string(1024 * 1024 + 1, 'a') } }, std::nullopt },
        { "an endless body", { { "status", 200 }, { "stream_bytes", 256 * 1024 * 1024 } }, std::nullopt },
        // Without a length the end cannot be told from a lost connection:
        // like any body that cannot be read, it is an empty one.
        { "a short body without a length", { { "status", 200 }, { "stream_bytes", 5 } }, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        env.service->set_route("POST /v1/upload/check", c.answer);
        auto reply = signed_post("/v1/upload/check", R"({"check":true})", Compress::No, fixed_clock(fixed_now, 30s));
        if (c.body_size) {
            ASSERT_TRUE(reply.has_value()) << reply.error();
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(reply->body.size(), *c.body_size);
        } else {
            EXPECT_ERROR(reply, "the service's reply to /v1/upload/check is larger than 1 MB; nothing of it was used");
        }
    }
}

TEST(Signing, NonceShape)
{
    for (int i = 0; i < 50; ++i) {
        auto nonce = draw_nonce();
        ASSERT_TRUE(nonce.has_value());
        // 22 characters is what 16 bytes take in base64 without padding: 128 bits at 6 a
        // character, rounded up.
        EXPECT_EQ(nonce->size(), 22u);
        EXPECT_EQ(nonce->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    }
    // These bytes split into the 6-bit values 62, 63, 62, 63, the two for which the URL alphabet
    // differs from the ordinary one. The next check shows that the closing "=" is left off.
    EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(base64url_encode("ab"), "YWI");
}

}
}
