#pragma once

// What price tables and the PvP table share: their line structure, the time
// stamp of their headers and their size limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brokerly::pricetables {

// The largest table text accepted, and the most any download keeps in
// memory: one byte more tells an oversized table from a full one.
inline constexpr std::size_t max_table_bytes = 8'000'000;
inline constexpr std::size_t table_read_limit = max_table_bytes + 1;

// Lines separated by a line feed; a carriage return directly before a line
// feed goes with it. An empty text has no line; a final line feed ends the
// last line rather than starting an empty one.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : m_text(text)
    {
    }
    bool next(std::string_view& line);
    // Whether the last line returned ended in a line feed.
    bool last_line_complete() const { return m_last_complete; }

private:
    std::string_view m_text;
    std::size_t m_pos { 0 };
    bool m_last_complete { false };
};

std::vector<std::string_view> split_fields(std::string_view line, char separator);

// An unsigned 64-bit decimal number, optionally preceded by one "+".
std::optional<std::uint64_t> parse_timestamp(std::string_view field);

// Whether the text is known to be longer than it shows: a download stopped
// at its limit.
enum class Cut { No, Yes };

}
