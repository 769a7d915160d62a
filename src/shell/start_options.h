#pragma once

// The program's command line. The program itself takes one option, the
// autostart entry's "--hidden"; anything else is refused.

#include "core/result.h"

#include <string_view>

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

// Takes every `option` out of the arguments (argv stays null-terminated)
// and answers whether there was one: test builds take their own options
// this way before the program's are read, so the program never knows them.
bool take_option(int& argc, char** argv, std::string_view option);

}
