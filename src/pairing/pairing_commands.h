#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

namespace brokerly::pairing {

struct PairingState;

Result<nlohmann::ordered_json> pair_start(PairingState& state);
Result<nlohmann::ordered_json> pair_poll(PairingState& state);
Result<Done> pair_cancel(PairingState& state);

}
