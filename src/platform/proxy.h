#pragma once

// The proxy that requests to the service go through, from the system's own
// settings: the environment and the desktop's settings on Linux (through
// libproxy), the user's Internet settings on Windows (through WinHTTP).
// Only plain http:// proxies are used, as a tunnel (CONNECT) to the
// service; the service's certificate is still checked against the
// program's own roots through it.

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brokerly::platform {

struct ProxyServer {
    std::string host; // without the brackets of an IPv6 literal
    bool bracketed { false };
    std::uint16_t port { 80 };
    // From the address's user information, percent-decoded. Never logged,
    // shown or put in an error text.
    std::string user;
    std::string password;

    // "host:port", as texts name the proxy.
    std::string peer() const;
    // "http://host:port": the address without any credentials.
    std::string address() const;
    bool has_credentials() const { return !user.empty() || !password.empty(); }
};

// "http://[user[:password]@]host[:port][/]", or a bare "host[:port]",
// which proxy settings often hold. Any other scheme (socks, https) is
// refused: the transports tunnel through plain HTTP proxies only. The
// error text never carries the credentials.
Result<ProxyServer> parse_proxy_address(std::string_view text);

// The first usable proxy the system's settings give for this address, or
// none when it is to be reached directly. Settings that cannot be read
// count as none. May take a while when a configuration script must be
// fetched and run: never called on the window's thread.
std::optional<ProxyServer> system_proxy_for(std::string_view url);

// One line for the diagnostics: "http://host:port", "none", or
// "automatic (http://host:port)" / "automatic (none)" when a configuration
// script or detection chose it. Never carries credentials.
std::string proxy_in_use(std::string_view url);

// --- Windows' form of the settings -----------------------------------------
// Read here rather than in the Windows source, so that every system's tests
// hold them.

// The entry of a proxy list ("host:port", or "https=host:port;http=...",
// entries apart by ";" or spaces) that requests of this scheme go through:
// the first "scheme=" entry, else the first entry for every scheme.
std::optional<std::string> proxy_list_entry(std::string_view list, std::string_view scheme);

// Whether the bypass list ("<local>;*.example.com;10.*", entries apart by
// ";", "," or spaces; "*" any run of characters; "<local>" any name
// without a dot) names this host, which is then reached directly.
bool proxy_bypassed(std::string_view bypass_list, std::string_view host);

// --- Texts ----------------------------------------------------------------

// The proxy answered the tunnel request with something other than 200.
std::string proxy_refused_text(ProxyServer const& proxy, unsigned status);
// The proxy could not be reached at all.
std::string proxy_unreachable_text(ProxyServer const& proxy, std::string const& why);
// The tunnel reached something that showed a certificate our roots do not
// vouch for: a proxy that inspects encrypted traffic, most likely.
std::string proxy_intercepted_text(ProxyServer const& proxy);

}
