#include "opener/site_opener.h"

#include "core/identity.h"
#include "platform/browser.h"

#include <algorithm>

namespace brokerly::opener {

namespace {

constexpr size_t longest_page_path = 200;

bool is_page_path_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
}

}

Result<Done> check_site_url(std::string_view url, std::string_view site_url, std::string_view site_host)
{
    // The "/" after the site's address keeps out hosts that merely begin with
    // the site's name, a port or user part glued to it. The narrow alphabet
    // keeps out queries, fragments, escapes, spaces and quotes, so the
    // address reaches the browser as the one page it names.
    std::string const prefix = std::string(site_url) + "/";
    bool const accepted = url.starts_with(prefix) && [&] {
        auto const rest = url.substr(prefix.size());
        return rest.size() <= longest_page_path
            && rest.find("..") == std::string_view::npos
            && std::all_of(rest.begin(), rest.end(), is_page_path_character);
    }();
    if (!accepted)
        return fail("only " + std::string(site_host) + " pages can be opened");
    return Done {};
}

Result<Done> open_site_url(std::string const& url)
{
    if (auto checked = check_site_url(url, identity::SITE_URL, identity::SITE_HOST); !checked)
        return checked;
    return platform::open_in_browser(url);
}

}
