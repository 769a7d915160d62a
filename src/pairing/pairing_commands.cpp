#include "pairing/pairing_commands.h"

namespace brokerly::pairing {

Result<nlohmann::ordered_json> pair_start(shell::AppState&) { return fail("not available yet"); }
Result<nlohmann::ordered_json> pair_poll(shell::AppState&) { return fail("not available yet"); }
Result<Done> pair_cancel(shell::AppState&) { return fail("not available yet"); }

}
