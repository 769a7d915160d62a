#include "pricetables/data_file.h"

#include "platform/atomic_write.h"
#include "pricetables/pricetables_texts.h"

#include <algorithm>

namespace brokerly::pricetables {

namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }

void append_ids(std::string& line, std::vector<std::uint64_t> const& ids)
{
    line += "{ ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += "[" + number(ids[i]) + "] = 1";
    }
    line += " }";
}

}

std::string market_block_head(std::string_view key, std::uint64_t updated, std::uint64_t count)
{
    return "BrokerlyData[\"" + std::string(key) + "\"] = { updated = " + number(updated) + ", count = " + number(count)
        + ", text = [==[\n";
}

std::string pvp_block_head(std::string_view region, std::uint64_t updated, std::uint64_t count)
{
    return "BrokerlyData.pvp = { region = \"" + std::string(region) + "\", updated = " + number(updated)
        + ", count = " + number(count) + ", text = [==[\n";
}

std::string contribution_line(Contribution const& c)
{
    std::string line = "BrokerlyData.contribution = { at = " + number(c.at) + ", days = " + number(c.days)
        + ", scans = " + number(c.scans) + ", listings = " + number(c.listings) + ", sources = " + number(c.sources)
        + ", quests = " + number(c.quests);
    if (c.rank && *c.rank != 0 && c.contributors != 0)
        line += ", rank = " + number(*c.rank) + ", contributors = " + number(c.contributors);
    line += " }\n";
    return line;
}

std::vector<std::uint64_t> watch_ids(std::vector<std::uint64_t> ids)
{
    std::erase_if(ids, [](std::uint64_t id) { return id < 1 || id > 99'999'999; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::string watch_line(WatchAnswer const& answer)
{
    std::string line = "BrokerlyData.watch = { at = " + number(answer.at) + ", savedAt = " + number(answer.saved_at) + ", items = ";
    append_ids(line, watch_ids(answer.items));
    line += ", dropped = ";
    append_ids(line, watch_ids(answer.dropped));
    line += " }\n";
    return line;
}

DataBuffer::DataBuffer()
{
    m_text += texts::data_comment_line;
    m_text += texts::data_global_line;
}

void DataBuffer::reserve(std::size_t bytes)
{
    m_text.reserve(bytes);
}

void DataBuffer::make_room(std::size_t bytes, std::size_t expected_later)
{
    // Room reserved but never written costs address space only; this bound
    // keeps even that modest whatever the market list names.
    constexpr std::size_t most_spare_room = 256 * 1024 * 1024;
    std::size_t const needed = m_text.size() + bytes;
    if (needed <= m_text.capacity())
        return;
    std::size_t const spare = std::min(expected_later, most_spare_room);
    reserve(std::max(needed + spare, m_text.capacity() + m_text.capacity() / 2));
}

Result<Done> write_data_file(std::filesystem::path const& target, DataBuffer const& buffer)
{
    return atomic_write(target, "lua.tmp", buffer.text());
}

}
