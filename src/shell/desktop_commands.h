#pragma once

// The commands of the program's place on the desktop: starting with the
// desktop session and notifications while the window is out of sight.

#include "core/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brokerly::shell {

class Host;

// The event the tray's "Upload now" sends to the page, without a payload.
inline constexpr char const* upload_now_event = "upload-now-requested";

// `get_autostart`: whether the program starts with the desktop session.
Result<nlohmann::ordered_json> get_autostart();

// `set_autostart`: makes it so or not; answers the new state.
Result<nlohmann::ordered_json> set_autostart(bool enabled);

// `notify_user`: the notification of one kind ("key-refused",
// "game-mismatch"), shown when the window is out of sight; answers whether
// it was shown.
Result<nlohmann::ordered_json> notify_user(std::string const& kind, Host& host);

// The argument check of `notify_user`'s `kind`.
std::optional<std::string> check_notice_kind(nlohmann::json const& kind);

}
