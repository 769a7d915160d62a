#pragma once

namespace brokerly::shell {

// Creates the shared state and the window, runs the event loop until the
// window closes, and returns the process's exit status. When the window
// cannot be made, prints "error while running Brokerly sync" and the cause
// on standard error and returns 1.
int run_app(int argc, char** argv);

}
