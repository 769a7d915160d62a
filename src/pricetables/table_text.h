#pragma once

// What price tables and the PvP table share: their line structure, the time
// stamp of their headers and their size limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
    bool next(std::string_view& line)
    {
        if (m_pos >= m_text.size())
            return false;
        auto const end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos) {
            line = m_text.substr(m_pos);
            m_pos = m_text.size();
            m_last_complete = false;
            return true;
        }
        line = m_text.substr(m_pos, end - m_pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        m_pos = end + 1;
        m_last_complete = true;
        return true;
    }
    // Whether the last line returned ended in a line feed.
    bool last_line_complete() const { return m_last_complete; }
    // The text from the next line on.
    std::string_view rest() const { return m_text.substr(m_pos); }

private:
    std::string_view m_text;
    std::size_t m_pos { 0 };
    bool m_last_complete { false };
};

std::vector<std::string_view> split_fields(std::string_view line, char separator);

// Whether the lines that `lines_read` added up (each line's length plus one,
// as returned) make up the whole of `text`: then it has no empty line and
// no line that lost a carriage return.
bool is_whole_of(std::string_view text, std::size_t lines_read);

// Appends the lines of a text that `is_whole_of` accepts, joined with
// `separator`: the text itself, each line feed but a final one turned into
// the separator. Tables run to hundreds of thousands of lines, and copying
// them as one piece costs a fraction of appending them one by one.
void append_joined(std::string& out, std::string_view text, char separator);

// An unsigned 64-bit decimal number, optionally preceded by one "+".
std::optional<std::uint64_t> parse_timestamp(std::string_view field);

// Whether the text is known to be longer than it shows: a download stopped
// at its limit.
enum class Cut {
    No,
    Yes
};

}
