#include "settings/settings_commands.h"

#include "core/https_address.h"
#include "platform/secret_protection.h"
#include "settings/settings_store.h"
#include "settings/settings_texts.h"
#include "settings/white_space.h"

namespace brokerly::settings {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json settings_view(Settings const& settings)
{
    ordered_json view = ordered_json::object();
    for (auto const& member : settings_members()) {
        switch (member.kind) {
        case MemberKind::Text: view[member.name] = settings.*member.text; break;
        case MemberKind::Secret: view["hasSecret"] = !settings.secret.empty(); break;
        case MemberKind::Flag: view[member.name] = settings.*member.flag; break;
        }
    }
    return view;
}

}

Result<ordered_json> get_settings()
{
    auto settings = load_settings();
    if (!settings)
        return fail(settings.error());
    // The page asks for its settings first thing. With a secret stored,
    // finding its key now means the first upload rarely waits for the
    // keyring; without one, the keyring is left alone, since asking it may
    // make the desktop prompt for a new keyring's password before the user
    // has anything to keep there.
    if (!settings->secret.empty())
        platform::prepare_secret_protection();
    return settings_view(*settings);
}

Result<ordered_json> save_settings(json const& argument)
{
    if (!argument.is_object())
        return fail("expected an object");
    if (auto wrong = check_settings_argument(argument))
        return fail(*wrong);

    Settings wanted = settings_from_json(argument);
    if (auto typed = argument.find("secret"); typed != argument.end())
        wanted.secret = Secret::from_plain(typed->get_ref<std::string const&>());
    normalise(wanted);

    auto stored = load_settings();
    if (!stored)
        return fail(stored.error());

    if (wanted.secret.empty() && trim_white_space(wanted.key_id) == trim_white_space(stored->key_id))
        wanted.secret = stored->secret;

    if (!is_https_address(wanted.api_url))
        return fail(texts::https_required);

    if (!wanted.secret.empty())
        platform::prepare_secret_protection();
    // A task: the keyring may be showing its unlock prompt, and a secret it
    // takes in time is kept there rather than in the key file.
    if (auto written = write_settings(wanted, platform::KeyWait::Patiently); !written)
        return fail(written.error());
    return settings_view(wanted);
}

std::optional<std::string> check_settings_argument(json const& settings)
{
    for (auto const& member : settings_members()) {
        auto it = settings.find(member.name);
        if (it == settings.end())
            continue;
        if (member.kind == MemberKind::Flag && !it->is_boolean())
            return "member `" + std::string(member.name) + "`: expected a boolean";
        if (member.kind != MemberKind::Flag && !it->is_string())
            return "member `" + std::string(member.name) + "`: expected a string";
    }
    return std::nullopt;
}

}
