#include "pricetables/pricetables_commands.h"

#include "core/https_address.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "gamefiles/saved_variables_path.h"
#include "platform/atomic_write.h"
#include "pricetables/account_data.h"
#include "pricetables/data_file.h"
#include "pricetables/price_table.h"
#include "pricetables/pricetables_texts.h"
#include "pricetables/pvp_table.h"
#include "service/https_client.h"
#include "settings/settings_store.h"

namespace brokerly::pricetables {

namespace {

namespace jd = json_doc;

// A market list names a few hundred markets in some kilobytes; past this
// it is not a list the refresh could use.
constexpr std::size_t market_list_limit = 4 * 1024 * 1024;

jd::Shape const& markets_shape()
{
    static auto const market = jd::object({ { "id", jd::string() }, { "game", jd::string() } }, jd::ArrayForm::Accepted);
    static auto const shape = jd::object({ { "markets", jd::array(market) } }, jd::ArrayForm::Accepted);
    return *shape;
}

struct Market {
    std::string id;
    std::string game;
};

Result<std::vector<Market>> read_markets(std::string_view text)
{
    auto doc = jd::read(text, markets_shape());
    if (!doc)
        return fail(doc.error());
    auto markets = doc->find("markets");
    if (markets == doc->end())
        return fail("missing field `markets`");
    std::vector<Market> list;
    for (auto const& market : *markets) {
        auto id = market.find("id");
        auto game = market.find("game");
        if (id == market.end() || game == market.end())
            return fail(std::string("missing field `") + (id == market.end() ? "id" : "game") + "` in a market");
        list.push_back({ id->get<std::string>(), game->get<std::string>() });
    }
    return list;
}

struct Download {
    std::string text;
    Cut cut { Cut::No };
};

// An unsigned GET whose body is read as text, invalid sequences becoming
// U+FFFD. A transport failure, a status from 400 to 599 or a body that
// cannot be read is the command's error.
Result<Download> download(service::HttpsClient& client, std::string url, std::optional<std::size_t> limit)
{
    service::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.body_limit = limit;
    auto response = client.send(request);
    if (!response)
        return fail(response.error());
    if (response->status >= 400 && response->status <= 599)
        return fail(texts::http_status(response->status, request.url));
    if (response->status >= 300 && response->status <= 399)
        return fail(texts::redirected(response->status, request.url));
    if (response->body_failed)
        return fail(texts::body_unreadable(request.url, response->body_error));
    Download result;
    if (response->body_over_limit || (limit && response->body.size() > *limit))
        result.cut = Cut::Yes;
    if (is_valid_utf8(response->body))
        result.text = std::move(response->body);
    else
        result.text = utf8_lossy(response->body);
    return result;
}

std::string path_text(std::filesystem::path const& path) { return path_to_utf8(path); }

Result<std::filesystem::path> data_file_path(settings::Settings const& settings)
{
    if (settings.saved_variables_path.empty())
        return fail(texts::path_not_set);
    return gamefiles::addon_data_path(settings.saved_variables_path);
}

nlohmann::ordered_json optional_number(std::optional<std::uint64_t> value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}

Result<std::string> price_table_path()
{
    auto settings = settings::load_settings();
    if (!settings)
        return fail(settings.error());
    auto path = data_file_path(*settings);
    if (!path)
        return fail(path.error());
    return path_text(*path);
}

Result<nlohmann::ordered_json> refresh_price_tables(std::optional<std::string> const& watch, std::optional<std::string> const& region)
{
    auto settings = settings::load_settings();
    if (!settings)
        return fail(settings.error());
    auto path = data_file_path(*settings);
    if (!path)
        return fail(path.error());
    // A refresh killed while writing leaves its temporary file, which may
    // be large; it goes now even if this refresh fails before its write.
    std::error_code ignored;
    std::filesystem::remove(temporary_path(*path, "lua.tmp"), ignored);
    std::string_view const api_url = settings->api_url;
    if (!is_https_address(api_url))
        return fail(texts::not_https);
    std::string base(api_url);
    while (!base.empty() && base.back() == '/')
        base.pop_back();

    auto client = service::HttpsClient::create(service::price_table_deadline);
    if (!client)
        return fail(client.error());

    std::string const list_url = base + "/v1/markets";
    auto list = download(*client, list_url, market_list_limit);
    if (!list)
        return fail(list.error());
    if (list->cut == Cut::Yes)
        return fail(texts::market_list_too_large(list_url));
    auto markets = read_markets(list->text);
    if (!markets)
        return fail(markets.error());
    std::string().swap(list->text);

    // An id that would lead the request elsewhere (another path, a query)
    // is refused before any table is asked for.
    std::size_t tables = 0;
    for (auto const& market : *markets) {
        if (market.game != settings->game)
            continue;
        if (!is_addressable_market_id(market.id))
            return fail(texts::price_market(market.id));
        ++tables;
    }

    DataBuffer buffer;
    std::uint64_t market_count = 0, items = 0, newest = 0;
    for (auto const& market : *markets) {
        if (market.game != settings->game)
            continue;
        --tables;
        auto table_text = download(*client, base + "/v1/pricetable/" + market.id, table_read_limit);
        if (!table_text)
            return fail(table_text.error());
        // Room is made as each table arrives, with some to spare for the
        // tables still to come if they are like this one, and for a PvP
        // table: the text then never moves while it grows.
        std::size_t const block = table_text->text.size() + 256;
        buffer.make_room(block, tables * block + table_read_limit + 4096);
        auto table = append_price_table(buffer.text(), market.id, table_text->text, table_text->cut);
        if (!table)
            return fail(table.error());
        std::string().swap(table_text->text);
        if (!*table)
            continue;
        ++market_count;
        items += (*table)->count;
        if ((*table)->count > 0 && (*table)->updated > newest)
            newest = (*table)->updated;
    }

    std::string const pvp_region = region && (*region == "us" || *region == "eu") ? *region : settings->region;
    PvpOutcome pvp;
    if (settings->game == "forever" && (pvp_region == "us" || pvp_region == "eu"))
        pvp = refresh_pvp_table(*client, base, pvp_region, buffer.text());

    auto const contribution = fetch_contribution();
    if (contribution)
        buffer.append(contribution_line(*contribution));

    std::optional<WatchAnswer> answer;
    if (watch && !watch->empty()) {
        answer = sync_watch_list(*watch);
        if (answer && answer->linked)
            buffer.append(watch_line(*answer));
    }

    if (auto written = write_data_file(*path, buffer); !written)
        return fail(written.error());

    nlohmann::ordered_json report;
    report["path"] = path_text(*path);
    report["markets"] = market_count;
    report["items"] = items;
    report["newest"] = newest;
    report["contribution"] = contribution ? to_json(*contribution) : nlohmann::ordered_json(nullptr);
    report["watch"] = answer ? watch_summary(*answer) : nlohmann::ordered_json(nullptr);
    report["pvp"] = optional_number(pvp.count);
    report["pvpError"] = pvp.message ? nlohmann::ordered_json(*pvp.message) : nlohmann::ordered_json(nullptr);
    return report;
}

}
