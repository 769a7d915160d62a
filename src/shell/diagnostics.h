#pragma once

// What the core knows for the diagnostics that the user copies into a
// report: versions, the watched file, the clock, where the secret's key is
// kept and the proxy. Never the secret, never the key id.

#include "core/result.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brokerly::shell {

class Host;

// `get_diagnostics`: {version, os, webEngine, watchedPath, watching,
// clockOffset, secretKept}. `watchedPath` is the watched file, or
// else the settings' path, with the home folder shortened to "~".
Result<nlohmann::ordered_json> get_diagnostics(Host& host);

// `proxy_in_use`: the proxy that requests to the service go through,
// without credentials; "none" for a direct connection. A task of its own,
// since the system's settings may name a configuration script to fetch.
Result<nlohmann::ordered_json> proxy_in_use();

// The path with the home folder at its start written "~", so that a report
// does not carry the user's name; other paths unchanged.
std::string shortened_home(std::string const& path, std::optional<std::filesystem::path> const& home);

// `copy_to_clipboard`: the text on the system clipboard.
Result<Done> copy_to_clipboard(std::string const& text, Host& host);

}
