#pragma once

#include "core/result.h"

#include <string>
#include <vector>

namespace brokerly {
class EventSink;
}

namespace brokerly::shell {
struct AppState;
}

namespace brokerly::gamefiles {

std::vector<std::string> detect_saved_variables();
Result<std::string> read_scan_file(std::string const& path);
Result<Done> watch_file(std::string const& path, shell::AppState& state, EventSink& events);

}
