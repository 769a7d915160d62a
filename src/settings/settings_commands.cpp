#include "settings/settings_commands.h"

namespace brokerly::settings {

Result<nlohmann::ordered_json> get_settings() { return fail("not available yet"); }
Result<nlohmann::ordered_json> save_settings(nlohmann::json const&) { return fail("not available yet"); }
std::optional<std::string> check_settings_argument(nlohmann::json const&) { return std::nullopt; }

}
