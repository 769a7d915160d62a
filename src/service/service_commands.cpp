#include "service/service_commands.h"

namespace brokerly::service {

Result<nlohmann::ordered_json> upload_scan(std::string const&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> upload_observations(std::string const&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> upload_ledger(std::string const&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> upload_sightings(std::string const&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> upload_pvp_points(std::string const&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> check_key() { return fail("not available yet"); }
Result<nlohmann::ordered_json> check_for_update() { return fail("not available yet"); }

}
