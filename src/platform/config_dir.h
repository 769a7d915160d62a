#pragma once

#include "core/result.h"

#include <filesystem>

namespace brokerly::platform {

// The per-user folder that holds the program's own files (settings, the PvP
// table cache), named after the application identifier. Created with any
// missing parents each time it is asked for.
Result<std::filesystem::path> app_config_dir();

}
