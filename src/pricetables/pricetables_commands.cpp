#include "pricetables/pricetables_commands.h"

namespace brokerly::pricetables {

Result<std::string> price_table_path() { return fail("not available yet"); }
Result<nlohmann::ordered_json> refresh_price_tables(std::optional<std::string> const&, std::optional<std::string> const&) { return fail("not available yet"); }

}
