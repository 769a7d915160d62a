#pragma once

#include "core/result.h"

#include <filesystem>

namespace brokerly::platform {

// The per-user folder that holds the program's own files (settings, the PvP
// table cache), named after the application identifier. Created with any
// missing parents each time it is asked for.
Result<std::filesystem::path> app_config_dir();

// The system's per-user folder for programs' own files, which
// app_config_dir names a folder in: RoamingAppData on Windows,
// $XDG_CONFIG_HOME (else ~/.config) on Linux.
Result<std::filesystem::path> user_config_root();

}
