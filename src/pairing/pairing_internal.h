#pragma once

// The pairing commands against a given site, so that tests can point them at
// a stand-in service and watch which page would be opened.

#include "core/result.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brokerly::pairing {

struct PairingState;

struct Site {
    std::string url;
    std::chrono::milliseconds deadline;
    // Opens the approval page; its failure is not pairing's concern.
    std::function<void(std::string const&)> open_page;
};

Result<nlohmann::ordered_json> pair_start_at(PairingState& state, Site const& site);
Result<nlohmann::ordered_json> pair_poll_at(PairingState& state, Site const& site);
Result<Done> pair_cancel_at(PairingState& state, Site const& site);

bool is_pairing_code(std::string_view code);
bool is_issued_key_id(std::string_view key_id);
bool is_issued_secret(std::string_view secret);

}
