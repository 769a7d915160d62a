#pragma once

#include "core/result.h"

#include <string>
#include <string_view>

namespace brokerly::platform {

// Asks the desktop to open an address in the user's default browser. The
// launcher is started without a shell and with the address as its one
// argument, and without any of the program's standard input, output or
// error. It is waited for only briefly: success means it started and did
// not soon report a failure, not that a page opened. A launcher that
// cannot be started gives the system's text; one that reports at once that
// no browser could be started (where the system says so) gives
// `browser_not_started_text`.
Result<Done> open_in_browser(std::string const& address);

inline std::string browser_not_started_text(std::string_view address)
{
    return "no browser could be started; open " + std::string(address) + " by hand";
}

}
