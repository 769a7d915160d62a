#pragma once

#include "core/result.h"

#include <string>
#include <vector>

namespace brokerly {
class EventSink;
}

namespace brokerly::gamefiles {

struct WatchState;

std::vector<std::string> detect_saved_variables();
Result<std::string> read_scan_file(std::string const& path);
Result<Done> watch_file(std::string const& path, WatchState& state, EventSink& events);

}
