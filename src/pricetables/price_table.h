#pragma once

// A market's price table as the service sends it, checked and turned into
// its block of the data file.

#include "core/result.h"
#include "pricetables/table_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brokerly::pricetables {

struct PriceTable {
    std::string block; // the market block of the data file, three lines
    std::uint64_t updated { 0 };
    std::uint64_t count { 0 }; // data lines
};

struct TableCounts {
    std::uint64_t updated { 0 };
    std::uint64_t count { 0 };
};

// Checks the table and appends its market block to `out`, which is left
// alone on an error or when there is nothing.
Result<std::optional<TableCounts>> append_price_table(std::string& out, std::string_view id, std::string_view text, Cut cut = Cut::No);

// Whether a market id can go into a table address as written: its key (the
// id with "." as "/") stays inside the alphabet of a table header's market
// field, and no part of it between "/" is "." or "..", which an address
// would resolve to another path.
bool is_addressable_market_id(std::string_view id);

// Nothing when the text has no line at all. With Cut::Yes the text is the
// start of a longer table, which fails the size check whatever follows.
Result<std::optional<PriceTable>> read_price_table(std::string_view id, std::string_view text, Cut cut = Cut::No);

}
