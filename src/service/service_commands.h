#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>
#include <string>

namespace brokerly::service {

Result<nlohmann::ordered_json> upload_scan(std::string const& body);
Result<nlohmann::ordered_json> upload_observations(std::string const& body);
Result<nlohmann::ordered_json> upload_ledger(std::string const& body);
Result<nlohmann::ordered_json> upload_sightings(std::string const& body);
Result<nlohmann::ordered_json> upload_pvp_points(std::string const& body);
Result<nlohmann::ordered_json> check_key();
Result<nlohmann::ordered_json> check_for_update();

}
