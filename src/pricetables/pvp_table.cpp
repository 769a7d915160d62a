#include "pricetables/pvp_table.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "platform/atomic_write.h"
#include "platform/config_dir.h"
#include "pricetables/alphabetic_table.h"
#include "pricetables/data_file.h"
#include "pricetables/pricetables_texts.h"
#include "service/https_client.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <zlib.h>

namespace brokerly::pricetables {

namespace {

// A compressed body may be a little larger than the text it holds; past
// this, reading stops. An uncompressed body is cut to the table limit.
constexpr std::size_t pvp_body_limit = table_read_limit + (1u << 20);

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decodes one well-formed UTF-8 sequence; false on anything else.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& out)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(pos);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        ++pos;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (pos + length > text.size())
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    bool const overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    out = value;
    pos += length;
    return true;
}

bool is_name_word(std::string_view word)
{
    std::size_t pos = 0, characters = 0;
    while (pos < word.size()) {
        // Most names are plain ASCII, which needs no decoding.
        if (auto const byte = static_cast<unsigned char>(word[pos]); byte < 0x80) {
            if (!is_ascii_letter(byte))
                return false;
            ++pos;
        } else {
            char32_t c;
            if (!next_code_point(word, pos, c) || !(c >= 0xAA && is_alphabetic_from_aa(c)))
                return false;
        }
        if (++characters > 20)
            return false;
    }
    return characters >= 2;
}

bool visible_ascii_or_tab(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

std::optional<std::string> read_text_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_valid_utf8(text))
        return std::nullopt;
    return text;
}

struct Cache {
    std::filesystem::path folder;
    std::filesystem::path text_file;
    std::filesystem::path tag_file;
};

// The tag goes first and comes back last: a tag beside a table it does not
// belong to would have the service answer 304, and the wrong table would be
// used as current at every refresh. Each file is replaced whole, so a kill
// leaves the old one, the new one, or no tag at all.
void save_cache(Cache const& cache, std::string_view text, std::optional<std::string> const& tag)
{
    std::error_code ignored;
    std::filesystem::create_directories(cache.folder, ignored);
    std::error_code removed;
    std::filesystem::remove(cache.tag_file, removed);
    if (removed)
        return;
    if (atomic_write(cache.text_file, "txt.tmp", text) && tag)
        (void)atomic_write(cache.tag_file, "etag.tmp", *tag);
}

}

// Every line of a table goes through this, so it reads the line in place,
// from the end: the two numbers, each after its ":", then the name. Words
// hold letters only, so a name with a ":" or a second space fails as a word.
bool is_pvp_entry(std::string_view line)
{
    auto const number_before = [&](std::size_t end, std::size_t most) -> std::optional<std::size_t> {
        std::size_t start = end;
        while (start > 0 && end - start <= most && line[start - 1] >= '0' && line[start - 1] <= '9')
            --start;
        if (start == end || end - start > most || start == 0 || line[start - 1] != ':')
            return std::nullopt;
        return start - 1;
    };
    auto const second_colon = number_before(line.size(), 9);
    if (!second_colon)
        return false;
    auto const first_colon = number_before(*second_colon, 2);
    if (!first_colon)
        return false;
    auto const name = line.substr(0, *first_colon);
    auto const space = name.find(' ');
    return space != std::string_view::npos && is_name_word(name.substr(0, space)) && is_name_word(name.substr(space + 1));
}

Result<std::optional<PvpTable>> read_pvp_table(std::string_view region, std::string_view text, Cut cut)
{
    PvpTable table;
    auto count = append_pvp_table(table.block, region, text, cut);
    if (!count)
        return fail(count.error());
    if (!*count)
        return std::nullopt;
    table.count = **count;
    return table;
}

Result<std::optional<std::uint64_t>> append_pvp_table(std::string& out, std::string_view region, std::string_view text, Cut cut)
{
    LineReader lines(text);
    std::string_view header;
    if (!lines.next(header))
        return std::nullopt;
    auto const fields = split_fields(header, '|');
    if (fields.size() < 4 || fields[0] != "BRP1" || fields[1] != region)
        return fail(texts::pvp_header);
    auto const updated = parse_timestamp(fields[2]);
    if (!updated)
        return fail(texts::pvp_timestamp);
    if (cut == Cut::Yes || text.size() > max_table_bytes)
        return fail(texts::pvp_too_large);

    LineReader entries = lines;
    std::uint64_t count = 0;
    std::size_t joined = 0;
    std::string_view line;
    while (entries.next(line)) {
        if (!line.empty() && is_pvp_entry(line)) {
            ++count;
            joined += line.size() + 1;
        }
    }
    if (count == 0)
        return std::nullopt;
    std::string const head = pvp_block_head(region, *updated, count);
    out.reserve(out.size() + head.size() + joined + 1 + block_tail.size());
    out += head;
    out += ';';
    if (is_whole_of(lines.rest(), joined)) {
        append_joined(out, lines.rest(), ';');
    } else {
        bool first = true;
        while (lines.next(line)) {
            if (line.empty() || !is_pvp_entry(line))
                continue;
            if (!first)
                out += ';';
            out += line;
            first = false;
        }
    }
    out += ';';
    out += block_tail;
    return count;
}

Result<std::string> inflate_gzip(std::string_view compressed, std::size_t limit)
{
    z_stream stream {};
    // 16 + window bits: a gzip wrapper only, with its CRC-32 and length checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(texts::pvp_not_inflated);
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end { &stream };

    // Inflating through a small buffer that stays in cache, and appending to
    // an output whose room is reserved, touches each output byte once.
    std::string output;
    output.reserve(limit);
    std::array<char, 1u << 16> chunk;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    while (output.size() < limit) {
        std::size_t const room = std::min(chunk.size(), limit - output.size());
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(room);
        int const status = inflate(&stream, Z_NO_FLUSH);
        output.append(chunk.data(), room - stream.avail_out);
        if (status == Z_STREAM_END) {
            // A gzip file may hold several members one after another.
            if (stream.avail_in == 0)
                return output;
            if (inflateReset(&stream) != Z_OK)
                return fail(texts::pvp_not_inflated);
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            return fail(texts::pvp_not_inflated); // the body ended inside a member
        if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(texts::pvp_not_inflated);
    }
    return output;
}

PvpOutcome refresh_pvp_table(service::HttpsClient& client, std::string_view base, std::string_view region, std::string& out)
{
    std::optional<Cache> cache;
    if (auto folder = platform::app_config_dir()) {
        std::string const stem = "pvptable-" + std::string(region);
        cache = Cache { *folder, *folder / (stem + ".txt"), *folder / (stem + ".etag") };
    }
    std::optional<std::string> kept_text, kept_tag;
    if (cache) {
        kept_text = read_text_file(cache->text_file);
        kept_tag = read_text_file(cache->tag_file);
    }

    auto kept_block = [&]() -> std::optional<std::uint64_t> {
        if (!kept_text)
            return std::nullopt;
        auto count = append_pvp_table(out, region, *kept_text);
        if (!count)
            return std::nullopt;
        return *count;
    };
    auto fall_back = [&](std::string message) { return PvpOutcome { kept_block(), std::move(message) }; };

    service::HttpRequest request;
    request.method = "GET";
    request.url = std::string(base) + "/v1/pvptable/" + std::string(region);
    request.headers.push_back({ "accept-encoding", "gzip" });
    // A tag that could not travel as a header value is not sent at all.
    if (kept_text && kept_tag && visible_ascii_or_tab(*kept_tag))
        request.headers.push_back({ "if-none-match", *kept_tag });
    request.body_limit = pvp_body_limit;

    auto response = client.send(request);
    if (!response)
        return fall_back(texts::pvp_download_failed(response.error()));

    if (response->status == 304) {
        if (auto count = kept_block())
            return PvpOutcome { count, std::nullopt };
        return PvpOutcome { std::nullopt, texts::pvp_kept_unreadable };
    }
    if (response->status < 200 || response->status > 299)
        return fall_back(texts::pvp_http(response->status));

    std::optional<std::string> tag = response->header("etag");
    if (tag && !visible_ascii_or_tab(*tag))
        tag.reset();
    auto const encoding = response->header("content-encoding");
    bool const compressed = encoding && visible_ascii_or_tab(*encoding) && equals_ignoring_ascii_case(*encoding, "gzip");

    if (response->body_failed)
        return fall_back(texts::pvp_download_failed(texts::body_unreadable(request.url, response->body_error)));

    std::string text;
    Cut cut = Cut::No;
    if (compressed) {
        auto inflated = inflate_gzip(response->body, table_read_limit);
        std::string().swap(response->body);
        if (!inflated || !is_valid_utf8(*inflated))
            return fall_back(texts::pvp_not_inflated);
        text = std::move(*inflated);
    } else {
        text = std::move(response->body);
        if (response->body_over_limit || text.size() > table_read_limit) {
            cut = Cut::Yes;
            // Only what was really received is judged: a character the
            // cut splits is dropped.
            text.resize(utf8_prefix(text, table_read_limit).size());
            text.shrink_to_fit();
        }
        if (!is_valid_utf8(text))
            return fall_back(texts::pvp_not_text);
    }

    auto count = append_pvp_table(out, region, text, cut);
    if (!count)
        return fall_back(count.error());
    if (!*count)
        return PvpOutcome {};
    if (cache)
        save_cache(*cache, text, tag);
    return PvpOutcome { *count, std::nullopt };
}

}
