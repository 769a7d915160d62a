#pragma once

#include "core/guarded_slot.h"

#include <optional>
#include <string>

namespace brokerly::pairing {

// The token of the pairing under way, if any. Its lock is never held across
// a request to the site.
struct PairingState {
    GuardedSlot<std::optional<std::string>> token { "pair lock poisoned" };
};

}
