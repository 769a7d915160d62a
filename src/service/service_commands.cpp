#include "service/service_commands.h"
#include "service/service_texts.h"

#include "core/identity.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "service/https_client.h"
#include "service/signed_post.h"
#include "service/update_check.h"
#include "settings/white_space.h"

#include <charconv>
#include <vector>

namespace brokerly::service {

namespace {

Result<nlohmann::ordered_json> upload(std::string_view path, std::string_view body, Compress compress)
{
    auto reply = signed_post(path, body, compress);
    if (!reply)
        return fail(reply.error());
    return to_json(*reply);
}

// White space around a piece is any Unicode White_Space, as a site's
// editor may leave a no-break space beside a number.
std::uint64_t version_piece(std::string_view piece)
{
    piece = settings::trim_white_space(piece);
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size())
        return 0;
    return value;
}

std::vector<std::uint64_t> version_pieces(std::string_view version)
{
    std::vector<std::uint64_t> pieces;
    for (;;) {
        auto dot = version.find('.');
        pieces.push_back(version_piece(version.substr(0, dot)));
        if (dot == std::string_view::npos)
            return pieces;
        version.remove_prefix(dot + 1);
    }
}

}

bool version_is_newer(std::string_view latest, std::string_view current)
{
    auto const a = version_pieces(latest);
    auto const b = version_pieces(current);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

Result<nlohmann::ordered_json> check_for_update_at(std::string_view site_url, std::chrono::milliseconds deadline)
{
    auto client = HttpsClient::create(deadline);
    if (!client)
        return fail(client.error());
    auto response = client->send({ .method = "GET", .url = std::string(site_url) + "/api/sync/version" });
    if (!response)
        return fail(response.error());
    if (response->status >= 400 && response->status <= 599)
        return fail("HTTP status " + std::to_string(response->status) + " from " + std::string(site_url) + "/api/sync/version");
    if (response->body_failed)
        return fail(texts::body_unreadable_because(response->body_error));

    static auto const shape = json_doc::object({
                                                   { "version", json_doc::string() },
                                                   { "downloadUrl", json_doc::string() },
                                                   { "page", json_doc::string() },
                                                   { "released", json_doc::string() },
                                               },
        json_doc::ArrayForm::Accepted);
    auto doc = json_doc::read(utf8_lossy(response->body), *shape);
    if (!doc)
        return fail(doc.error());
    if (!doc->contains("version"))
        return fail("missing field `version`");
    if (!doc->contains("downloadUrl"))
        return fail("missing field `downloadUrl`");

    std::string const latest = (*doc)["version"];
    std::string const download = (*doc)["downloadUrl"];
    std::string const prefix = std::string(site_url) + "/";
    if (!download.starts_with(prefix))
        return fail(std::string(texts::download_outside) + identity::SITE_HOST);
    std::string page = doc->value("page", "");
    if (page.empty())
        page = std::string(site_url) + "/download";

    nlohmann::ordered_json reply;
    reply["current"] = identity::version;
    reply["latest"] = latest;
    reply["newer"] = version_is_newer(latest, identity::version);
    reply["downloadUrl"] = download;
    reply["page"] = page;
    reply["released"] = doc->value("released", "");
    return reply;
}

Result<nlohmann::ordered_json> send_upload(SignedUpload const& upload_row, std::string const& body)
{
    return upload(upload_row.path, body, Compress::Yes);
}

Result<nlohmann::ordered_json> check_key()
{
    return upload("/v1/upload/check", R"({"check":true})", Compress::No);
}

Result<nlohmann::ordered_json> check_for_update()
{
    return check_for_update_at(identity::SITE_URL, update_check_deadline);
}

}
