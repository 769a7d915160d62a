#include "service/signed_post.h"

#include "core/https_address.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "service/service_texts.h"
#include "service/signed_post_internal.h"
#include "service/signing.h"
#include "settings/settings_store.h"

#include <atomic>

namespace brokerly::service {

namespace {

// Shared by every signed request of the process; a correction by one call
// is seen by all later ones. Never saved.
std::atomic<std::int64_t> g_clock_offset { 0 };

// The service's answer to a time stamp outside its window may carry its own
// clock; believed only within these bounds (2020-01-01 to 2100-01-01 UTC).
constexpr std::int64_t earliest_server_ts = 1577836800;
constexpr std::int64_t latest_server_ts = 4102444800;

// The service answers a signed request with a short JSON document; a reply
// this long is no answer of it, and reading on would only fill memory.
constexpr std::size_t reply_limit = 1024 * 1024;

Result<std::int64_t> seconds_since_epoch(std::chrono::system_clock::time_point now)
{
    auto since = now.time_since_epoch();
    if (since.count() < 0)
        return fail(texts::clock_before_1970);
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The server's clock from a clock-window refusal, if it names a usable one.
std::optional<std::int64_t> server_clock(std::string const& body)
{
    static auto const shape = json_doc::object({ { "serverTs", json_doc::signed_integer() } });
    auto doc = json_doc::read(body, *shape);
    if (!doc || !doc->contains("serverTs"))
        return std::nullopt;
    auto ts = (*doc)["serverTs"].get<std::int64_t>();
    if (ts < earliest_server_ts || ts > latest_server_ts)
        return std::nullopt;
    return ts;
}

std::string strip_trailing_slashes(std::string_view base)
{
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base);
}

}

std::int64_t clock_offset()
{
    return g_clock_offset.load();
}

void set_clock_offset(std::int64_t seconds)
{
    g_clock_offset.store(seconds);
}

nlohmann::ordered_json to_json(UploadReply const& reply)
{
    nlohmann::ordered_json j;
    j["status"] = reply.status;
    j["body"] = reply.body;
    j["sentTs"] = reply.sent_ts;
    j["clockOffset"] = reply.clock_offset;
    return j;
}

Result<UploadReply> signed_post(std::string_view path, std::string_view body, Compress compress)
{
    return signed_post(path, body, compress, SignedPostOptions {});
}

Result<UploadReply> signed_post(std::string_view path, std::string_view body, Compress compress, SignedPostOptions const& options)
{
    auto settings = settings::load_settings();
    if (!settings)
        return fail(settings.error());
    if (settings->key_id.empty() || settings->secret.empty())
        return fail(texts::key_not_configured);
    auto secret = settings->secret.reveal();
    if (!secret)
        return fail(secret.error());
    if (secret->empty())
        return fail(texts::key_not_configured);

    std::string compressed;
    if (compress == Compress::Yes) {
        auto member = gzip_member(body);
        if (!member)
            return fail(member.error());
        compressed = std::move(*member);
    }
    std::string_view const sent = compress == Compress::Yes ? std::string_view(compressed) : body;
    std::string const digest = sha256_hex(sent);

    auto client = HttpsClient::create(options.deadline);
    if (!client)
        return fail(client.error());

    std::string const& api_url = settings->api_url;
    if (!is_https_address(api_url))
        return fail(texts::non_https_api);
    std::string const url = strip_trailing_slashes(api_url) + std::string(path);

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = std::string(sent);
    request.body_limit = reply_limit;

    for (int attempt = 1;; ++attempt) {
        auto now = seconds_since_epoch(options.clock ? options.clock() : std::chrono::system_clock::now());
        if (!now)
            return fail(now.error());
        std::int64_t const offset = g_clock_offset.load();
        std::int64_t const stamp = *now + offset;
        std::uint64_t const timestamp = stamp > 0 ? static_cast<std::uint64_t>(stamp) : 0;
        auto nonce = draw_nonce();
        if (!nonce)
            return fail(nonce.error());
        std::string const signature = hmac_sha256_hex(secret->view(), signing_string(timestamp, *nonce, digest));

        request.headers = {
            { "content-type", "application/json" },
            { "x-brk-key", settings->key_id },
            { "x-brk-ts", std::to_string(timestamp) },
            { "x-brk-nonce", *nonce },
            { "x-brk-signature", signature },
        };
        if (compress == Compress::Yes)
            request.headers.push_back({ "content-encoding", "gzip" });

        auto response = client->send(request);
        if (!response)
            return fail(response.error());
        if (response->body_over_limit)
            return fail(texts::reply_too_large(path));
        std::string text = response->body_failed ? std::string() : utf8_lossy(response->body);

        if (attempt == 1 && response->status == 401 && text.find("clock window") != std::string::npos) {
            if (auto server_ts = server_clock(text)) {
                std::int64_t const corrected = *server_ts - *now;
                if (corrected != offset) {
                    g_clock_offset.store(corrected);
                    continue;
                }
            }
        }
        return UploadReply {
            .status = response->status,
            .body = std::move(text),
            .sent_ts = timestamp,
            .clock_offset = g_clock_offset.load(),
        };
    }
}

}
