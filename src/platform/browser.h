#pragma once

#include "core/result.h"

#include <string>

namespace brokerly::platform {

// Asks the desktop to open an address in the user's default browser. The
// launcher is started without a shell and with the address as its one
// argument, and is not waited for: success means it started, not that a
// page opened. A launcher that cannot be started gives the system's text.
Result<Done> open_in_browser(std::string const& address);

}
