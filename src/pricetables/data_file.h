#pragma once

// The addon data file, Brokerly_Data.lua: built whole in memory during one
// refresh and written once. The writer escapes nothing: every value from the
// service has been checked to stay inside an alphabet that can neither close
// the string it stands in nor form Lua code.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::pricetables {

// The answer to "/v1/upload/stats"; missing figures are 0.
struct Contribution {
    std::uint64_t at { 0 };
    std::uint64_t days { 0 };
    std::uint64_t scans { 0 };
    std::uint64_t listings { 0 };
    std::uint64_t sources { 0 };
    std::uint64_t quests { 0 };
    std::optional<std::uint64_t> rank;
    std::uint64_t contributors { 0 };
};

// The answer to "/v1/upload/watch"; missing members take their defaults.
struct WatchAnswer {
    bool linked { false };
    std::uint64_t at { 0 };
    std::uint64_t saved_at { 0 };
    std::vector<std::uint64_t> items; // every element's id as received, 0 when missing
    std::vector<std::uint64_t> dropped;
};

// The first line of a market block, up to and including the opening long
// bracket and its line feed.
std::string market_block_head(std::string_view key, std::uint64_t updated, std::uint64_t count);
inline constexpr std::string_view block_tail = "\n]==] }\n";

std::string pvp_block_head(std::string_view region, std::uint64_t updated, std::uint64_t count);

std::string contribution_line(Contribution const& contribution);

// Ids kept for the addon: 1 to 99,999,999, ascending, each once.
std::vector<std::uint64_t> watch_ids(std::vector<std::uint64_t> ids);
std::string watch_line(WatchAnswer const& answer);

// The file's text in one string. Blocks are written straight into it, and
// room for all of them can be reserved up front: fresh memory is costly to
// touch, so the text is neither copied nor regrown.
class DataBuffer {
public:
    DataBuffer();
    void reserve(std::size_t bytes);
    // Room for `bytes` more at once, and when the text has to move for
    // them, for up to `expected_later` beyond (bounded): a text regrown in
    // small steps is copied again and again.
    void make_room(std::size_t bytes, std::size_t expected_later);
    void append(std::string_view piece) { m_text += piece; }
    std::string& text() { return m_text; }
    std::string const& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }

private:
    std::string m_text;
};

// Replaces the data file whole (temporary "Brokerly_Data.lua.tmp", renamed).
Result<Done> write_data_file(std::filesystem::path const& target, DataBuffer const& buffer);

}
