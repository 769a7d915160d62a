#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brokerly::settings {

Result<nlohmann::ordered_json> get_settings();
Result<nlohmann::ordered_json> save_settings(nlohmann::json const& settings);

// The bridge's type check of the `settings` argument: what is wrong, or nothing.
std::optional<std::string> check_settings_argument(nlohmann::json const& settings);

}
