#include "pricetables/table_text.h"

#include <limits>

namespace brokerly::pricetables {

bool is_whole_of(std::string_view text, std::size_t lines_read)
{
    bool const ends_in_line_feed = !text.empty() && text.back() == '\n';
    return !text.empty() && lines_read == text.size() + (ends_in_line_feed ? 0 : 1);
}

void append_joined(std::string& out, std::string_view text, char separator)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::size_t const start = out.size();
    out.append(text);
    // Written as a select rather than a test and a store, so that the
    // compiler turns it into vector instructions.
    char* const joined = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i)
        joined[i] = joined[i] == '\n' ? separator : joined[i];
}

std::vector<std::string_view> split_fields(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        auto const end = line.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::uint64_t> parse_timestamp(std::string_view field)
{
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char const c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}
