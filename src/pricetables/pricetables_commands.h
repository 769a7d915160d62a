#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brokerly::pricetables {

Result<std::string> price_table_path();
Result<nlohmann::ordered_json> refresh_price_tables(std::optional<std::string> const& watch, std::optional<std::string> const& region);

}
