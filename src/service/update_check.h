#pragma once

// The update check against a given site address, and the version order it
// uses. check_for_update() runs it against the program's own site.

#include "core/result.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

namespace brokerly::service {

Result<nlohmann::ordered_json> check_for_update_at(std::string_view site_url, std::chrono::milliseconds deadline);

// Dotted versions compared piece by piece as numbers; a piece that is not a
// plain number counts as 0, a missing one as 0.
bool version_is_newer(std::string_view latest, std::string_view current);

}
