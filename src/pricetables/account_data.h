#pragma once

// The user's contribution figures and the watch-list exchange, both over the
// signed upload API. Neither ever fails the refresh: any failure leaves its
// line out of the data file and its report member null.

#include "core/result.h"
#include "pricetables/data_file.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace brokerly::pricetables {

Result<Contribution> read_contribution(std::string_view text);
Result<WatchAnswer> read_watch_answer(std::string_view text);

// {at, days, scans, listings, sources, quests, rank, contributors}, all present.
nlohmann::ordered_json to_json(Contribution const& contribution);
// {linked, at, savedAt, items}: items counts the answer's elements as received.
nlohmann::ordered_json watch_summary(WatchAnswer const& answer);

std::optional<Contribution> fetch_contribution();
std::optional<WatchAnswer> sync_watch_list(std::string_view watch_document);

}
