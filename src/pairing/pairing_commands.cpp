#include "pairing/pairing_commands.h"

#include "core/identity.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "opener/site_opener.h"
#include "pairing/pairing_internal.h"
#include "pairing/pairing_state.h"
#include "service/https_client.h"
#include "service/service_texts.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <optional>

namespace brokerly::pairing {

namespace {

using service::HttpRequest;
using service::HttpsClient;
using Token = std::optional<std::string>;

constexpr std::string_view code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::uint64_t longest_expiry = 900;
constexpr std::uint64_t shortest_interval = 2;
constexpr std::uint64_t longest_interval = 30;

std::string host()
{
    return identity::SITE_HOST;
}

// The one line the user sees for a pairing answer outside 200-299.
std::string pairing_error_text(int status)
{
    if (status == 429)
        return host() + " is limiting connect attempts from this address; wait a few minutes and press Connect again";
    if (status >= 500 && status <= 599)
        return host() + " had a problem (HTTP " + std::to_string(status) + "); press Connect again in a minute";
    return host() + " refused the request (HTTP " + std::to_string(status) + "); press Connect again";
}

std::string unreadable_reply_text()
{
    return host() + " sent a reply sync could not read";
}

std::string unrecognised_code_text()
{
    return host() + " sent a code sync does not recognise";
}

constexpr char const* approved_without_key_text = "the site approved the request but sent no key";
constexpr char const* unrecognised_key_text = "the site sent a key in a shape sync does not recognise; nothing was saved";

bool is_success(int status)
{
    return status >= 200 && status <= 299;
}

std::string token_body(std::string const& token)
{
    return nlohmann::json { { "token", token } }.dump();
}

Result<Token> take_token(PairingState& state)
{
    return state.token.with([](Token& slot) -> Result<Token> { return std::exchange(slot, std::nullopt); });
}

// Empties the slot if it still holds this token: a pairing started since
// keeps its own.
Result<Done> forget_token(PairingState& state, std::string const& token)
{
    return state.token.with([&](Token& slot) -> Result<Done> {
        if (slot == token)
            slot.reset();
        return Done {};
    });
}

// Tells the site to drop a token; nothing about the answer matters.
void cancel_on_site(Site const& site, std::string const& token)
{
    auto client = HttpsClient::create(site.deadline);
    if (!client)
        return;
    (void)client->send({ .method = "POST", .url = site.url + "/api/pair/cancel", .headers = { { "content-type", "application/json" } }, .body = token_body(token), .body_limit = service::site_reply_limit });
}

bool all_of_set(std::string_view text, std::string_view allowed)
{
    return std::all_of(text.begin(), text.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

nlohmann::ordered_json poll_reply(std::string status, std::optional<std::string> key_id = std::nullopt, std::optional<std::string> message = std::nullopt)
{
    nlohmann::ordered_json reply;
    reply["status"] = std::move(status);
    reply["keyId"] = key_id ? nlohmann::ordered_json(*key_id) : nlohmann::ordered_json(nullptr);
    reply["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
    return reply;
}

Site real_site()
{
    return Site {
        .url = identity::SITE_URL,
        .deadline = service::pairing_deadline,
        .open_page = [](std::string const& url) { (void)opener::open_site_url(url); },
    };
}

}

bool is_pairing_code(std::string_view code)
{
    if (code.size() != 9 || code[4] != '-')
        return false;
    return all_of_set(code.substr(0, 4), code_alphabet) && all_of_set(code.substr(5), code_alphabet);
}

bool is_issued_key_id(std::string_view key_id)
{
    return key_id.size() == 20 && key_id.starts_with("brk_")
        && all_of_set(key_id.substr(4), "abcdefghijklmnopqrstuvwxyz0123456789");
}

bool is_issued_secret(std::string_view secret)
{
    return secret.size() >= 32 && secret.size() <= 64
        && all_of_set(secret, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

Result<nlohmann::ordered_json> pair_start_at(PairingState& state, Site const& site)
{
    auto old = take_token(state);
    if (!old)
        return fail(old.error());
    if (*old)
        cancel_on_site(site, **old);

    auto client = HttpsClient::create(site.deadline);
    if (!client)
        return fail(client.error());
    auto response = client->send({ .method = "POST", .url = site.url + "/api/pair/start", .body_limit = service::site_reply_limit });
    if (!response)
        return fail(response.error());
    if (!is_success(response->status))
        return fail(pairing_error_text(response->status));
    if (response->body_over_limit)
        return fail(service::texts::site_reply_too_large("/api/pair/start"));
    if (response->body_failed)
        return fail(service::texts::body_unreadable_because(response->body_error));

    static auto const shape = json_doc::object({
                                                   { "code", json_doc::string() },
                                                   { "token", json_doc::string() },
                                                   { "expiresIn", json_doc::unsigned_integer() },
                                                   { "interval", json_doc::unsigned_integer() },
                                               },
        json_doc::ArrayForm::Accepted);
    auto doc = json_doc::read(utf8_lossy(response->body), *shape);
    if (!doc || !doc->contains("code") || !doc->contains("token") || !doc->contains("expiresIn") || !doc->contains("interval"))
        return fail(unreadable_reply_text());
    std::string const code = (*doc)["code"];
    std::string const token = (*doc)["token"];
    if (!is_pairing_code(code) || token.size() < 40 || token.size() > 64)
        return fail(unrecognised_code_text());

    std::string compact = code;
    std::erase(compact, '-');
    std::string const url = site.url + "/connect/" + compact;

    auto placed = state.token.with([&](Token& slot) -> Result<Done> {
        slot = token;
        return Done {};
    });
    if (!placed)
        return fail(placed.error());

    if (site.open_page)
        site.open_page(url);

    nlohmann::ordered_json reply;
    reply["code"] = code;
    reply["url"] = url;
    reply["expiresIn"] = std::min((*doc)["expiresIn"].get<std::uint64_t>(), longest_expiry);
    reply["interval"] = std::clamp((*doc)["interval"].get<std::uint64_t>(), shortest_interval, longest_interval);
    return reply;
}

Result<nlohmann::ordered_json> pair_poll_at(PairingState& state, Site const& site)
{
    auto current = state.token.with([](Token& slot) -> Result<Token> { return slot; });
    if (!current)
        return fail(current.error());
    if (!*current)
        return poll_reply("idle");
    std::string const token = **current;

    auto client = HttpsClient::create(site.deadline);
    if (!client)
        return fail(client.error());
    auto response = client->send({ .method = "POST", .url = site.url + "/api/pair/poll", .headers = { { "content-type", "application/json" } }, .body = token_body(token), .body_limit = service::site_reply_limit });
    if (!response)
        return poll_reply("retry", std::nullopt, "could not reach " + host() + " (" + response.error() + ")");
    if (response->status == 429 || (response->status >= 500 && response->status <= 599))
        return poll_reply("retry", std::nullopt, pairing_error_text(response->status));
    if (!is_success(response->status))
        return fail(pairing_error_text(response->status));
    if (response->body_over_limit)
        return fail(service::texts::site_reply_too_large("/api/pair/poll"));
    if (response->body_failed)
        return fail(service::texts::body_unreadable_because(response->body_error));

    static auto const shape = json_doc::object({
                                                   { "status", json_doc::string() },
                                                   { "keyId", json_doc::string(json_doc::Nullable::Yes) },
                                                   { "secret", json_doc::string(json_doc::Nullable::Yes) },
                                               },
        json_doc::ArrayForm::Accepted);
    auto doc = json_doc::read(utf8_lossy(response->body), *shape);
    if (!doc || !doc->contains("status"))
        return fail(unreadable_reply_text());
    std::string const status = (*doc)["status"];

    if (status == "pending")
        return poll_reply("pending");
    if (status != "approved") {
        auto forgotten = forget_token(state, token);
        if (!forgotten)
            return fail(forgotten.error());
        return poll_reply(status);
    }

    auto text_member = [&](char const* name) -> std::optional<std::string> {
        auto it = doc->find(name);
        if (it == doc->end() || it->is_null())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto key_id = text_member("keyId");
    auto secret = text_member("secret");
    if (!key_id || !secret)
        return fail(approved_without_key_text);
    if (!is_issued_key_id(*key_id) || !is_issued_secret(*secret))
        return fail(unrecognised_key_text);

    auto settings = settings::load_settings();
    if (!settings)
        return fail(settings.error());
    settings->key_id = *key_id;
    settings->secret = settings::Secret::from_plain(*secret);
    auto written = settings::write_settings(*settings);
    if (!written)
        return fail(written.error());

    auto forgotten = forget_token(state, token);
    if (!forgotten)
        return fail(forgotten.error());
    return poll_reply("approved", *key_id);
}

Result<Done> pair_cancel_at(PairingState& state, Site const& site)
{
    auto token = take_token(state);
    if (!token)
        return fail(token.error());
    if (*token)
        cancel_on_site(site, **token);
    return Done {};
}

Result<nlohmann::ordered_json> pair_start(PairingState& state) { return pair_start_at(state, real_site()); }
Result<nlohmann::ordered_json> pair_poll(PairingState& state) { return pair_poll_at(state, real_site()); }
Result<Done> pair_cancel(PairingState& state) { return pair_cancel_at(state, real_site()); }

}
