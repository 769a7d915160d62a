#pragma once

// The program's command line. The program itself takes one option, the
// autostart entry's "--hidden"; anything else is refused.

#include "core/result.h"

namespace brokerly::shell {

enum class StartShown {
    Window,
    HiddenInTray
};

struct StartOptions {
    // Started with the desktop session: stay in the tray when there is one.
    StartShown shown { StartShown::Window };
};

// Reads the arguments left after the toolkit has taken its own.
Result<StartOptions> parse_start_options(int argc, char** argv);

}
