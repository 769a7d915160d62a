#include "pricetables/price_table.h"

#include "pricetables/data_file.h"
#include "pricetables/pricetables_texts.h"

#include <algorithm>
#include <optional>

namespace brokerly::pricetables {

namespace {

constexpr std::size_t max_data_line = 200;

bool is_key_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-'; }
bool is_data_byte(char c) { return (c >= '0' && c <= '9') || c == ':'; }

// One look at the whole text, which the compiler can do many bytes at a
// time, spares checking the bytes of each line on their own.
bool only_data_and_line_feeds(std::string_view text)
{
    unsigned char others = 0;
    for (char const c : text)
        others |= static_cast<unsigned char>(!is_data_byte(c) && c != '\n');
    return others == 0;
}

struct DataLines {
    std::uint64_t count { 0 };
    std::size_t joined { 0 }; // the lines' lengths plus one each
};

// Counts the lines of a text that holds only data bytes and line feeds
// without finding them one by one, which costs several times as much for
// lines as short as a table's: they are the stretches between line feeds,
// and an empty one is a line feed at the start or after another. Nothing
// when a line may be too long and the lines have to be looked at after all.
std::optional<DataLines> count_plain_lines(std::string_view text)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const size = text.size();
    // Counted a byte wide in short runs, which cannot overflow: the compiler
    // then compares and adds 16 bytes at a time. A line longer than the limit
    // covers a whole run, being at least twice as long, so a whole run
    // without a line feed is all it takes to doubt the lines.
    constexpr std::size_t run = 96;
    static_assert(2 * run <= max_data_line + 1);
    std::size_t line_feeds = 0, empty = 0;
    for (std::size_t at = 0; at < size; at += run) {
        std::size_t const end = std::min(size, at + run);
        unsigned char feeds_in_run = 0, empty_in_run = 0;
        std::size_t i = at;
        if (i == 0) {
            feeds_in_run = empty_in_run = bytes[0] == '\n';
            i = 1;
        }
        for (; i < end; ++i) {
            unsigned char const feed = bytes[i] == '\n';
            feeds_in_run += feed;
            empty_in_run += feed & (bytes[i - 1] == '\n');
        }
        if (feeds_in_run == 0 && end - at == run)
            return std::nullopt;
        line_feeds += feeds_in_run;
        empty += empty_in_run;
    }
    std::size_t const unended = size > 0 && text.back() != '\n';
    return DataLines { line_feeds + unended - empty, size + unended - empty };
}

}

bool is_addressable_market_id(std::string_view id)
{
    auto const in_alphabet = [](char c) { return c == '.' || is_key_byte(c); };
    if (!std::all_of(id.begin(), id.end(), in_alphabet))
        return false;
    for (auto const& segment : split_fields(id, '/')) {
        if (segment == "." || segment == "..")
            return false;
    }
    return true;
}

Result<std::optional<PriceTable>> read_price_table(std::string_view id, std::string_view text, Cut cut)
{
    PriceTable table;
    auto counts = append_price_table(table.block, id, text, cut);
    if (!counts)
        return fail(counts.error());
    if (!*counts)
        return std::nullopt;
    table.updated = (*counts)->updated;
    table.count = (*counts)->count;
    return table;
}

Result<std::optional<TableCounts>> append_price_table(std::string& out, std::string_view id, std::string_view text, Cut cut)
{
    LineReader lines(text);
    std::string_view header;
    if (!lines.next(header))
        return std::nullopt;

    auto const fields = split_fields(header, '|');
    if (fields.size() < 4 || fields[0] != "BRK1")
        return fail(texts::price_header(id));

    std::string key(id);
    std::replace(key.begin(), key.end(), '.', '/');
    if (fields[1] != key || !std::all_of(key.begin(), key.end(), is_key_byte))
        return fail(texts::price_market(id));

    auto const updated = parse_timestamp(fields[2]);
    if (!updated)
        return fail(texts::price_timestamp(id));

    if (cut == Cut::Yes || text.size() > max_table_bytes)
        return fail(texts::price_too_large(id));

    // Check everything before building, so that a refused table costs no copy.
    bool const bytes_checked = only_data_and_line_feeds(lines.rest());
    auto counted = bytes_checked ? count_plain_lines(lines.rest()) : std::nullopt;
    if (!counted) {
        counted.emplace();
        LineReader data = lines;
        std::string_view line;
        while (data.next(line)) {
            if (line.empty())
                continue;
            if (line.size() > max_data_line || (!bytes_checked && !std::all_of(line.begin(), line.end(), is_data_byte)))
                return fail(texts::price_characters(id));
            ++counted->count;
            counted->joined += line.size() + 1;
        }
    }
    auto const [count, joined] = *counted;
    std::string_view line;

    std::string const head = market_block_head(key, *updated, count);
    out.reserve(out.size() + head.size() + joined + block_tail.size());
    out += head;
    if (is_whole_of(lines.rest(), joined)) {
        append_joined(out, lines.rest(), ';');
    } else {
        bool first = true;
        while (lines.next(line)) {
            if (line.empty())
                continue;
            if (!first)
                out += ';';
            out += line;
            first = false;
        }
    }
    out += block_tail;
    return TableCounts { *updated, count };
}

}
