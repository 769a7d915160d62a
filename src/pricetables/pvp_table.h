#pragma once

// The per-region PvP table: checking it, its block of the data file, and the
// download with its kept copy in the program's settings folder.

#include "core/result.h"
#include "pricetables/table_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brokerly::service {
class HttpsClient;
}

namespace brokerly::pricetables {

struct PvpTable {
    std::string block; // the PvP block of the data file, three lines
    std::uint64_t count { 0 };
};

// One entry line: "<word> <word>:<1-2 digits>:<1-9 digits>", each word 2 to
// 20 letters (ASCII, or alphabetic from U+00AA).
bool is_pvp_entry(std::string_view line);

// Checks the table and appends its PvP block to `out`, which is left alone
// on an error or when there is nothing; answers the entry count.
Result<std::optional<std::uint64_t>> append_pvp_table(std::string& out, std::string_view region, std::string_view text, Cut cut = Cut::No);

// Nothing when the text has no line or no entry is accepted. With Cut::Yes
// the text is the start of a longer table.
Result<std::optional<PvpTable>> read_pvp_table(std::string_view region, std::string_view text, Cut cut = Cut::No);

// Inflates a gzip body, keeping at most `limit` bytes of output: what comes
// after is never produced. Fails on any gzip or deflate error or checksum
// mismatch in what was read.
Result<std::string> inflate_gzip(std::string_view compressed, std::size_t limit);

struct PvpOutcome {
    std::optional<std::uint64_t> count; // entries of the block appended, if any
    std::optional<std::string> message;
};

// Never fails: a failed download falls back on the kept table. The block,
// if any, is appended to `out`.
PvpOutcome refresh_pvp_table(service::HttpsClient& client, std::string_view base, std::string_view region, std::string& out);

}
