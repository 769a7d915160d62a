#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

namespace brokerly::shell {
struct AppState;
}

namespace brokerly::pairing {

Result<nlohmann::ordered_json> pair_start(shell::AppState& state);
Result<nlohmann::ordered_json> pair_poll(shell::AppState& state);
Result<Done> pair_cancel(shell::AppState& state);

}
