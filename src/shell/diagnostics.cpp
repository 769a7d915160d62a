/*
 * Gathers facts from the watch state, the saved settings, the platform and the host into one JSON
 * object, and answers the proxy and clipboard commands. Settings that cannot be loaded make
 * proxy_in_use fail, whereas get_diagnostics reports that failure as one of its facts and goes on.
 */
#include "shell/diagnostics.h"

#include "core/identity.h"
#include "core/utf8.h"
#include "gamefiles/watch_state.h"
#include "platform/proxy.h"
#include "platform/system_info.h"
#include "service/signed_post.h"
#include "settings/settings_store.h"
#include "shell/app_state.h"
#include "shell/host.h"

namespace brokerly::shell {

namespace fs = std::filesystem;

Result<nlohmann::ordered_json> proxy_in_use()
{
    auto settings = settings::load_settings();
    if (!settings)
        return fail(settings.error());
    return nlohmann::ordered_json(platform::proxy_in_use(settings->api_url));
}

std::string shortened_home(std::string const& path, std::optional<fs::path> const& home)
{
    if (!home || home->empty())
        return path;
    auto home_text = path_to_utf8(home->lexically_normal());
    // Trailing separators go, so that "/home/u/" and "/home/u" act alike. A home of "/" keeps its
    // one character.
    while (home_text.size() > 1 && (home_text.back() == '/' || home_text.back() == '\\'))
        home_text.pop_back();
    if (!path.starts_with(home_text))
        return path;
    auto const rest = std::string_view(path).substr(home_text.size());
    if (rest.empty())
        return "~";
    // The match must end at a folder boundary: with home "/home/u", "/home/u/a.lua" becomes
    // "~/a.lua", but "/home/user2/a.lua" stays whole.
    if (rest.front() != '/' && rest.front() != '\\')
        return path;
    return "~" + std::string(rest);
}

Result<nlohmann::ordered_json> get_diagnostics(Host& host)
{
    auto watched = gamefiles::watched_file(host.state().watch);
    if (!watched)
        return fail(watched.error());
    auto settings = settings::load_settings();
    // The file being watched comes before the path in the settings; with neither at hand the path
    // is empty.
    std::string path = *watched ? **watched : settings ? settings->saved_variables_path
                                                       : std::string();
    // Tells the load error, the lack of a secret, or the place of its key.
    std::string secret_kept = !settings ? "unknown (" + settings.error() + ")"
        : settings->secret.empty()      ? "no secret stored"
                                        : settings->secret.key_place();

    nlohmann::ordered_json facts;
    facts["version"] = identity::version;
    facts["os"] = platform::operating_system();
    facts["webEngine"] = host.web_engine();
    facts["watchedPath"] = shortened_home(path, platform::user_home());
    facts["watching"] = watched->has_value();
    facts["clockOffset"] = service::clock_offset();
    facts["secretKept"] = secret_kept;
    return facts;
}

Result<Done> copy_to_clipboard(std::string const& text, Host& host)
{
    return host.copy_to_clipboard(text);
}

}
