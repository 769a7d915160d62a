#pragma once

// Starting the program with the user's desktop session. On Linux this is an
// XDG autostart entry in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// named after the application identifier; its presence is the setting.

#include "core/result.h"

#include <filesystem>
#include <string>

namespace brokerly::platform {

// The option that the autostart entry passes: start with the window hidden
// when a status tray can hold the program.
inline constexpr char const* start_hidden_option = "--hidden";

// Whether the program is set to start with the desktop session.
Result<bool> autostart_enabled();

// Makes the program start with the desktop session, hidden, or stops it
// doing so; answers the new state. Enabling writes the entry afresh, so it
// always names the program that is running now.
Result<bool> set_autostart(bool enabled);

// The text of the autostart entry for a program at this path.
Result<std::string> autostart_entry_text(std::filesystem::path const& program);

}
