#include "gamefiles/gamefiles_commands.h"

namespace brokerly::gamefiles {

std::vector<std::string> detect_saved_variables() { return {}; }
Result<std::string> read_scan_file(std::string const&) { return fail("not available yet"); }
Result<Done> watch_file(std::string const&, shell::AppState&, shell::EventSink&) { return fail("not available yet"); }

}
