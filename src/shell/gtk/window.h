#pragma once

// The GTK window with its web view. Only this folder includes GTK or WebKit;
// the rest of the core sees the window as a shell::Host.

#include "shell/window_extras.h"

namespace brokerly::shell::gtk {

using shell::WindowControl;
using shell::WindowExtras;

// Creates the shared state and the window, runs until the window closes and
// answers the process's exit status; see run_app.
int run_window(int argc, char** argv, WindowExtras const* extras);

}
