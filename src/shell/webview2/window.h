#pragma once

// The Windows window: a plain Win32 window holding a WebView2 web view. Only
// this folder includes WebView2 or window headers; the rest of the core sees
// the window as a shell::Host.

namespace brokerly::shell {
struct WindowExtras;
}

namespace brokerly::shell::webview2 {

// Creates the shared state and the window, runs until the window closes and
// answers the process's exit status; see run_app.
int run_window(int argc, char** argv, WindowExtras const* extras);

}
