#include "pricetables/account_data.h"

#include "core/strict_json.h"
#include "core/utf8.h"
#include "service/signed_post.h"

namespace brokerly::pricetables {

namespace {

namespace jd = json_doc;

jd::Shape const& contribution_shape()
{
    static auto const shape = jd::object({
                                             { "at", jd::unsigned_integer() },
                                             { "days", jd::unsigned_integer() },
                                             { "scans", jd::unsigned_integer() },
                                             { "listings", jd::unsigned_integer() },
                                             { "sources", jd::unsigned_integer() },
                                             { "quests", jd::unsigned_integer() },
                                             { "rank", jd::unsigned_integer(jd::Nullable::Yes) },
                                             { "contributors", jd::unsigned_integer() },
                                         },
        jd::ArrayForm::Accepted);
    return *shape;
}

jd::Shape const& watch_shape()
{
    static auto const item = jd::object({ { "id", jd::unsigned_integer() } }, jd::ArrayForm::Accepted);
    static auto const shape = jd::object({
                                             { "linked", jd::boolean() },
                                             { "at", jd::unsigned_integer() },
                                             { "savedAt", jd::unsigned_integer() },
                                             { "items", jd::array(item) },
                                             { "dropped", jd::array(jd::unsigned_integer()) },
                                         },
        jd::ArrayForm::Accepted);
    return *shape;
}

std::uint64_t number_or_zero(nlohmann::json const& doc, char const* name)
{
    auto it = doc.find(name);
    return it == doc.end() ? 0 : it->get<std::uint64_t>();
}

// The answer's body, when the exchange went through with status 200.
std::optional<std::string> exchange(std::string_view path, std::string_view body)
{
    auto reply = service::signed_post(path, body, service::Compress::No);
    if (!reply || reply->status != 200)
        return std::nullopt;
    return std::move(reply->body);
}

}

Result<Contribution> read_contribution(std::string_view text)
{
    auto doc = jd::read(text, contribution_shape());
    if (!doc)
        return fail(doc.error());
    Contribution c;
    c.at = number_or_zero(*doc, "at");
    c.days = number_or_zero(*doc, "days");
    c.scans = number_or_zero(*doc, "scans");
    c.listings = number_or_zero(*doc, "listings");
    c.sources = number_or_zero(*doc, "sources");
    c.quests = number_or_zero(*doc, "quests");
    if (auto it = doc->find("rank"); it != doc->end() && !it->is_null())
        c.rank = it->get<std::uint64_t>();
    c.contributors = number_or_zero(*doc, "contributors");
    return c;
}

Result<WatchAnswer> read_watch_answer(std::string_view text)
{
    auto doc = jd::read(text, watch_shape());
    if (!doc)
        return fail(doc.error());
    WatchAnswer answer;
    if (auto it = doc->find("linked"); it != doc->end())
        answer.linked = it->get<bool>();
    answer.at = number_or_zero(*doc, "at");
    answer.saved_at = number_or_zero(*doc, "savedAt");
    if (auto it = doc->find("items"); it != doc->end()) {
        for (auto const& item : *it)
            answer.items.push_back(number_or_zero(item, "id"));
    }
    if (auto it = doc->find("dropped"); it != doc->end()) {
        for (auto const& id : *it)
            answer.dropped.push_back(id.get<std::uint64_t>());
    }
    return answer;
}

nlohmann::ordered_json to_json(Contribution const& c)
{
    nlohmann::ordered_json j;
    j["at"] = c.at;
    j["days"] = c.days;
    j["scans"] = c.scans;
    j["listings"] = c.listings;
    j["sources"] = c.sources;
    j["quests"] = c.quests;
    j["rank"] = c.rank ? nlohmann::ordered_json(*c.rank) : nlohmann::ordered_json(nullptr);
    j["contributors"] = c.contributors;
    return j;
}

nlohmann::ordered_json watch_summary(WatchAnswer const& answer)
{
    nlohmann::ordered_json j;
    j["linked"] = answer.linked;
    j["at"] = answer.at;
    j["savedAt"] = answer.saved_at;
    j["items"] = static_cast<std::uint64_t>(answer.items.size());
    return j;
}

std::optional<Contribution> fetch_contribution()
{
    auto body = exchange("/v1/upload/stats", R"({"stats":true})");
    if (!body)
        return std::nullopt;
    auto contribution = read_contribution(*body);
    if (!contribution)
        return std::nullopt;
    return *contribution;
}

std::optional<WatchAnswer> sync_watch_list(std::string_view watch_document)
{
    auto body = exchange("/v1/upload/watch", watch_document);
    if (!body)
        return std::nullopt;
    auto answer = read_watch_answer(*body);
    if (!answer)
        return std::nullopt;
    return std::move(*answer);
}

}
