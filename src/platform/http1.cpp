#include "platform/http1.h"

#include "core/ascii.h"

#include <algorithm>
#include <charconv>

namespace brokerly::platform {

namespace {

// Bodies announced larger than this are not reserved for up front when the
// request sets no limit; they still grow as they arrive.
constexpr std::size_t unlimited_reserve_cap = 64 * 1024 * 1024;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

enum class Framing {
    None,
    Length,
    Chunked,
    UntilClose
};

// Reads the reply off the stream: the header block with its limit, then the
// body as the headers frame it.
class ReplyReader {
public:
    ReplyReader(ReadMore const& read_more, std::string_view peer)
        : m_read_more(read_more)
        , m_peer(peer)
    {
    }

    // The final response's status and headers; 1xx responses are skipped.
    Result<HttpResponse> read_head(std::size_t header_limit)
    {
        for (;;) {
            HttpResponse response;
            auto status_line = read_line(header_limit);
            if (!status_line)
                return fail(status_line.error());
            if (auto parsed = parse_status(*status_line); !parsed)
                return fail(parsed.error());
            else
                response.status = *parsed;
            for (;;) {
                auto line = read_line(header_limit);
                if (!line)
                    return fail(line.error());
                if (line->empty())
                    break;
                std::size_t const colon = line->find(':');
                // A line that is no header is passed over, as libcurl does on Linux.
                if (colon == std::string::npos || colon == 0)
                    continue;
                std::string_view const view(*line);
                response.headers.push_back({ ascii_lower(view.substr(0, colon)), std::string(trim(view.substr(colon + 1))) });
            }
            if (response.status >= 200)
                return response;
        }
    }

    Result<Framing> framing(HttpResponse const& response, std::size_t& length) const
    {
        if (response.status < 200 || response.status == 204 || response.status == 304)
            return Framing::None;
        // A transfer coding overrides any length; only a body whose last
        // coding is chunked marks its own end.
        if (auto encoding = response.header("transfer-encoding")) {
            std::string const codings = ascii_lower(*encoding);
            std::string_view last = codings;
            if (std::size_t const comma = last.rfind(','); comma != std::string_view::npos)
                last.remove_prefix(comma + 1);
            return trim(last) == "chunked" ? Framing::Chunked : Framing::UntilClose;
        }
        std::optional<std::size_t> announced;
        for (auto const& header : response.headers) {
            if (header.name != "content-length")
                continue;
            std::size_t value = 0;
            auto [end, error] = std::from_chars(header.value.data(), header.value.data() + header.value.size(), value);
            if (error != std::errc {} || end != header.value.data() + header.value.size() || header.value.empty()
                || (announced && *announced != value))
                return fail("the reply from " + m_peer + " has an invalid Content-Length");
            announced = value;
        }
        if (!announced)
            return Framing::UntilClose;
        length = *announced;
        return Framing::Length;
    }

    // Reads the body into the response; a failure marks the response.
    void read_body(HttpResponse& response, Framing framing, std::size_t length, std::optional<std::size_t> limit)
    {
        Body body { response, limit };
        std::optional<std::string> failure;
        switch (framing) {
        case Framing::None:
            return;
        case Framing::Length:
            response.body.reserve(std::min(length, limit ? *limit : unlimited_reserve_cap));
            failure = read_exactly(body, length);
            break;
        case Framing::Chunked:
            failure = read_chunks(body);
            break;
        case Framing::UntilClose:
            failure = read_to_close(body);
            if (!failure && !response.body_over_limit)
                failure = unframed_body_text;
            break;
        }
        if (failure && !response.body_over_limit) {
            response.body_failed = true;
            response.body_error = *failure;
            response.body.clear();
        }
    }

private:
    // The body as it grows, with the request's limit.
    struct Body {
        HttpResponse& response;
        std::optional<std::size_t> limit;

        // Keeps what fits; false once the limit is reached and reading stops.
        bool take(std::string_view data)
        {
            std::string& body = response.body;
            if (limit && body.size() + data.size() > *limit) {
                body.append(data.substr(0, *limit - body.size()));
                response.body_over_limit = true;
                return false;
            }
            body.append(data);
            return true;
        }
    };

    // More bytes into the buffer; false at the end of the stream.
    Result<bool> fill()
    {
        if (m_position > 0) {
            m_buffer.erase(0, m_position);
            m_position = 0;
        }
        return m_read_more(m_buffer);
    }

    std::string_view buffered() const { return std::string_view(m_buffer).substr(m_position); }

    std::string reading_failed(std::string_view why) const { return "could not read the reply from " + m_peer + ": " + std::string(why); }

    // One line without its ending; header bytes count against the limit.
    Result<std::string> read_line(std::size_t header_limit)
    {
        for (;;) {
            std::size_t const end = buffered().find('\n');
            std::size_t const pending = end == std::string_view::npos ? buffered().size() : end + 1;
            if (m_header_bytes + pending > header_limit)
                return fail(headers_too_large_text);
            if (end != std::string_view::npos) {
                std::string line(buffered().substr(0, end));
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                m_position += end + 1;
                m_header_bytes += end + 1;
                return line;
            }
            auto more = fill();
            if (!more)
                return fail(more.error());
            if (!*more)
                return fail(reading_failed(m_header_bytes == 0 && buffered().empty() ? "the server closed the connection without answering"
                                                                                     : "the connection closed in the middle of the headers"));
        }
    }

    Result<std::uint16_t> parse_status(std::string_view line) const
    {
        // "HTTP/1.1 200 OK"; the reason phrase may be empty or missing.
        if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ' || (line.size() > 12 && line[12] != ' ')
            || !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
            return fail("the reply from " + m_peer + " is not HTTP/1.x");
        return static_cast<std::uint16_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
    }

    // nullopt when the body is complete or the limit stopped it.
    std::optional<std::string> read_exactly(Body& body, std::size_t length)
    {
        while (length > 0) {
            if (buffered().empty()) {
                auto more = fill();
                if (!more)
                    return more.error();
                if (!*more)
                    return reading_failed("the connection closed before the whole body arrived");
            }
            std::string_view const piece = buffered().substr(0, length);
            m_position += piece.size();
            length -= piece.size();
            if (!body.take(piece))
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::string> read_chunks(Body& body)
    {
        std::string const malformed = reading_failed("its chunked body is malformed");
        // Chunk size lines and trailers are small; this bounds them.
        constexpr std::size_t line_limit = 64 * 1024;
        for (;;) {
            m_header_bytes = 0;
            auto size_line = read_line(line_limit);
            if (!size_line)
                return size_line.error() == headers_too_large_text ? malformed : size_line.error();
            std::string_view size_text = trim(std::string_view(*size_line).substr(0, size_line->find(';')));
            std::size_t size = 0;
            auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
            if (size_text.empty() || error != std::errc {} || end != size_text.data() + size_text.size())
                return malformed;
            if (size == 0)
                break;
            if (auto failed = read_exactly(body, size); failed || body.response.body_over_limit)
                return failed;
            m_header_bytes = 0;
            auto ending = read_line(line_limit);
            if (!ending)
                return ending.error() == headers_too_large_text ? malformed : ending.error();
            if (!ending->empty())
                return malformed;
        }
        for (;;) {
            m_header_bytes = 0;
            auto trailer = read_line(line_limit);
            if (!trailer)
                return trailer.error() == headers_too_large_text ? malformed : trailer.error();
            if (trailer->empty())
                return std::nullopt;
        }
    }

    std::optional<std::string> read_to_close(Body& body)
    {
        for (;;) {
            if (!buffered().empty()) {
                std::string_view const piece = buffered();
                m_position += piece.size();
                if (!body.take(piece))
                    return std::nullopt;
            }
            auto more = fill();
            if (!more)
                return more.error();
            if (!*more)
                return std::nullopt;
        }
    }

    ReadMore const& m_read_more;
    std::string m_peer;
    std::string m_buffer;
    std::size_t m_position { 0 };
    std::size_t m_header_bytes { 0 };
};

std::string bracketed_host(HttpsAddress const& address)
{
    return address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
}

}

std::string HttpsAddress::peer() const
{
    return bracketed_host(*this) + ":" + std::to_string(port);
}

std::string HttpsAddress::host_header() const
{
    return port == 443 ? bracketed_host(*this) : bracketed_host(*this) + ":" + std::to_string(port);
}

Result<HttpsAddress> parse_https_address(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return fail(invalid_request_text("only https addresses are supported"));
    std::string_view rest = url.substr(scheme.size());
    std::size_t const authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    target = target.substr(0, target.find('#'));
    // A user name and password in the address would have to be sent as
    // credentials; the service takes none, so such an address is refused
    // rather than half-honoured.
    if (authority.find('@') != std::string_view::npos)
        return fail(invalid_request_text("the address holds a user name"));

    HttpsAddress address;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        std::size_t const close = authority.find(']');
        if (close == std::string_view::npos)
            return fail(invalid_request_text("the address has an unclosed IPv6 bracket"));
        address.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return fail(invalid_request_text("the address has text after its IPv6 host"));
        port_text = after.empty() ? after : after.substr(1);
        address.bracketed = true;
    } else {
        std::size_t const colon = authority.find(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    if (address.host.empty())
        return fail(invalid_request_text("the address has no host"));
    if (!port_text.empty()) {
        unsigned port = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc {} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return fail(invalid_request_text("the address has an invalid port"));
        address.port = static_cast<std::uint16_t>(port);
    }
    address.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return address;
}

std::string http1_request_bytes(HttpRequest const& request, HttpsAddress const& address, std::string_view user_agent)
{
    std::string text = request.method + " " + address.target + " HTTP/1.1\r\n";
    text += "Host: " + address.host_header() + "\r\n";
    text += "User-Agent: " + std::string(user_agent) + "\r\n";
    for (auto const& header : request.headers)
        text += header.value.empty() ? header.name + ":\r\n" : header.name + ": " + header.value + "\r\n";
    if (request.method == "POST")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // One exchange per connection: the server closes once it has answered.
    text += "Connection: close\r\n\r\n";
    text += request.body;
    return text;
}

Result<HttpResponse> read_http1_reply(ReadMore const& read_more, std::string_view peer, std::size_t header_limit,
    std::optional<std::size_t> body_limit)
{
    ReplyReader reader(read_more, peer);
    auto response = reader.read_head(header_limit);
    if (!response)
        return fail(response.error());
    std::size_t length = 0;
    auto framing = reader.framing(*response, length);
    if (!framing)
        return fail(framing.error());
    reader.read_body(*response, *framing, length, body_limit);
    return response;
}

Result<HttpResponse> read_http1_head(ReadMore const& read_more, std::string_view peer, std::size_t header_limit)
{
    ReplyReader reader(read_more, peer);
    return reader.read_head(header_limit);
}

}
