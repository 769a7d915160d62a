#include "platform/proxy.h"

#include "core/ascii.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace brokerly::platform {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int const high = hex_value(text[i + 1]);
        int const low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// Entries of a settings list, apart by any of the separators.
std::vector<std::string_view> list_entries(std::string_view list, std::string_view separators)
{
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t const end = std::min(list.find_first_of(separators, at), list.size());
        if (end > at)
            entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// "*" stands for any run of characters; the rest compares without case.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), text.substr(skip)))
                return true;
        }
        return false;
    }
    return !text.empty() && ascii_lower(pattern.substr(0, 1)) == ascii_lower(text.substr(0, 1))
        && wildcard_match(pattern.substr(1), text.substr(1));
}

bool valid_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}

std::string ProxyServer::peer() const
{
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyServer::address() const
{
    return "http://" + peer();
}

Result<ProxyServer> parse_proxy_address(std::string_view text)
{
    constexpr std::string_view invalid = "the proxy address is not a valid http:// address";
    std::string_view rest = text;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        if (ascii_lower(rest.substr(0, scheme)) != "http")
            return fail("only http:// proxies are supported");
        rest.remove_prefix(scheme + 3);
    }
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return fail(std::string(invalid));

    ProxyServer proxy;
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view const credentials = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        auto const colon = credentials.find(':');
        auto user = percent_decoded(credentials.substr(0, colon));
        auto password = percent_decoded(colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1));
        if (!user || !password)
            return fail(std::string(invalid));
        proxy.user = std::move(*user);
        proxy.password = std::move(*password);
    }

    std::string_view port;
    if (rest.starts_with('[')) {
        auto const close = rest.find(']');
        if (close == std::string_view::npos)
            return fail(std::string(invalid));
        proxy.host = std::string(rest.substr(1, close - 1));
        proxy.bracketed = true;
        std::string_view const after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return fail(std::string(invalid));
        port = after.empty() ? after : after.substr(1);
        for (char c : proxy.host) {
            if (!(hex_value(c) >= 0 || c == ':' || c == '.'))
                return fail(std::string(invalid));
        }
    } else {
        auto const colon = rest.find(':');
        proxy.host = std::string(rest.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        for (char c : proxy.host) {
            if (!valid_host_character(c))
                return fail(std::string(invalid));
        }
    }
    if (proxy.host.empty())
        return fail(std::string(invalid));
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc {} || end != port.data() + port.size() || value == 0 || value > 65535)
            return fail(std::string(invalid));
        proxy.port = static_cast<std::uint16_t>(value);
    }
    return proxy;
}

std::optional<std::string> proxy_list_entry(std::string_view list, std::string_view scheme)
{
    std::optional<std::string> for_every_scheme;
    for (std::string_view entry : list_entries(list, "; \t\r\n")) {
        auto const equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!for_every_scheme)
                for_every_scheme = std::string(entry);
        } else if (equals_ignoring_ascii_case(entry.substr(0, equals), scheme)) {
            return std::string(entry.substr(equals + 1));
        }
    }
    return for_every_scheme;
}

bool proxy_bypassed(std::string_view bypass_list, std::string_view host)
{
    for (std::string_view entry : list_entries(bypass_list, ";, \t\r\n")) {
        if (auto scheme = entry.find("://"); scheme != std::string_view::npos)
            entry.remove_prefix(scheme + 3);
        if (entry == "<local>") {
            if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos)
                return true;
            continue;
        }
        if (wildcard_match(entry, host))
            return true;
    }
    return false;
}

std::string proxy_refused_text(ProxyServer const& proxy, unsigned status)
{
    std::string why = "it answered with status " + std::to_string(status);
    if (status == 407)
        why += proxy.has_credentials() ? " (it did not accept the user name and password in the proxy address)"
                                       : " (it asks for a user name and password, which the proxy address can carry)";
    return "the proxy at " + proxy.peer() + " refused the connection: " + why;
}

std::string proxy_unreachable_text(ProxyServer const& proxy, std::string const& why)
{
    return "could not reach the proxy at " + proxy.peer() + ": " + why;
}

std::string proxy_intercepted_text(ProxyServer const& proxy)
{
    return "the connection through the proxy at " + proxy.peer()
        + " did not reach the service: the proxy presented a certificate the program does not trust (it may be inspecting "
          "encrypted traffic)";
}

}
