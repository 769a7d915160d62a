#include "shell/page_server.h"

#include "core/identity.h"

namespace brokerly::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}

std::string page_origin(std::string_view dev_server)
{
    if (dev_server.empty())
        return own_page_origin;
    while (!dev_server.empty() && dev_server.back() == '/')
        dev_server.remove_suffix(1);
    return std::string(dev_server);
}

bool is_own_uri(std::string_view uri, std::string_view origin)
{
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

char const* content_type_of(std::string_view path)
{
    if (ends_with(path, ".html"))
        return "text/html; charset=utf-8";
    if (ends_with(path, ".js"))
        return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css"))
        return "text/css; charset=utf-8";
    if (ends_with(path, ".lua") || ends_with(path, ".txt"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::optional<std::string> page_path_of(std::string_view uri)
{
    std::string const own = std::string(own_page_origin) + "/";
    if (uri.substr(0, own.size()) != own)
        return std::nullopt;
    std::string_view path = uri.substr(own.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty())
        return std::string("index.html");
    return std::string(path);
}

PageServer::PageServer(std::span<EmbeddedFile const> page, std::span<EmbeddedFile const> extra, OnServed on_served)
    : m_page(page)
    , m_extra(extra)
    , m_on_served(std::move(on_served))
{
}

std::optional<std::string_view> PageServer::find(std::string_view path) const
{
    for (auto const& files : { m_page, m_extra }) {
        for (auto const& file : files) {
            if (file.path == path)
                return file.bytes;
        }
    }
    return std::nullopt;
}

std::optional<PageResponse> PageServer::serve(std::string_view uri) const
{
    auto path = page_path_of(uri);
    if (!path)
        return std::nullopt;
    auto const bytes = find(*path);
    if (m_on_served)
        m_on_served(*path);
    if (!bytes)
        return std::nullopt;
    char const* content_type = content_type_of(*path);
    return PageResponse {
        *path,
        *bytes,
        content_type,
        {
            { "Content-Type", content_type },
            { "Content-Security-Policy", identity::content_security_policy },
            { "X-Content-Type-Options", "nosniff" },
        },
    };
}

}
