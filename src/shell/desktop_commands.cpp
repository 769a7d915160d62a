/*
 * Answers the page's autostart and notification commands. For a notification the page sends only a
 * kind, and notice_text finds the fixed text that belongs to it. The dispatcher runs
 * check_notice_kind before notify_user, and both use that same lookup.
 */
#include "shell/desktop_commands.h"

#include "platform/autostart.h"
#include "shell/desktop_texts.h"
#include "shell/host.h"

#include <string_view>

namespace brokerly::shell {

namespace {

struct NoticeKind {
    std::string_view kind;
    char const* text;
};

// A new kind needs a row here and a mention in the refusal text of check_notice_kind, which is
// written out by hand.
constexpr NoticeKind notice_kinds[] = {
    { "key-refused", texts::notice_key_refused },
    { "game-mismatch", texts::notice_game_mismatch },
};

char const* notice_text(std::string_view kind)
{
    for (auto const& notice : notice_kinds) {
        if (notice.kind == kind)
            return notice.text;
    }
    return nullptr;
}

}

Result<nlohmann::ordered_json> get_autostart()
{
    auto enabled = platform::autostart_enabled();
    if (!enabled)
        return fail(enabled.error());
    return nlohmann::ordered_json(*enabled);
}

Result<nlohmann::ordered_json> set_autostart(bool enabled)
{
    // The answer is the state the platform call returns, not an echo of the argument.
    auto now = platform::set_autostart(enabled);
    if (!now)
        return fail(now.error());
    return nlohmann::ordered_json(*now);
}

Result<nlohmann::ordered_json> notify_user(std::string const& kind, Host& host)
{
    char const* text = notice_text(kind);
    if (!text)
        return fail("unknown notification `" + kind + "`");
    return nlohmann::ordered_json(host.notify_out_of_sight(text));
}

std::optional<std::string> check_notice_kind(nlohmann::json const& kind)
{
    // The type is tested first because get_ref throws on a value that is not a string.
    if (kind.is_string() && notice_text(kind.get_ref<std::string const&>()))
        return std::nullopt;
    return std::string("expected \"key-refused\" or \"game-mismatch\"");
}

}
