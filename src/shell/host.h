#pragma once

// What a command may ask of the window shell that runs it, whatever the
// shell is: the real window or the headless command runner.

#include "core/event_sink.h"
#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace brokerly::shell {

struct AppState;

class Host : public EventSink {
public:
    // Runs fn on the shell's main (window) thread, soon. Safe from any thread.
    virtual void post_to_main(std::function<void()> fn) = 0;
    // Runs fn on a worker of the asynchronous runtime.
    virtual void run_task(std::function<void()> fn) = 0;
    virtual AppState& state() = 0;

    // Shows a desktop notification with this text, unless the window is
    // shown and active (the user sees the page then); answers whether it was
    // shown. A shell without a window shows none.
    virtual bool notify_out_of_sight(std::string_view text)
    {
        (void)text;
        return false;
    }

    // The web engine that draws the page, with its version, for the
    // diagnostics. A shell without a window has none.
    virtual std::string web_engine() const { return "none"; }

    // Puts the text on the system clipboard, where the user pastes it. Call
    // on the main thread.
    virtual Result<Done> copy_to_clipboard(std::string_view text)
    {
        (void)text;
        return fail("there is no clipboard without a window");
    }
};

}
