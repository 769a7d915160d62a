#pragma once

// What test and benchmark builds add to the program's window, whichever
// window it is; the program itself runs its window without any.

#include "core/embedded_file.h"
#include "shell/command_table.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::shell {

class Host;

// What a running window lets a test probe do.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Closes the window as its close button would.
    virtual void close() = 0;
    // Saves what the window shows as a PNG file.
    virtual bool save_snapshot(std::string const& path) = 0;
    virtual Host& host() = 0;
    // How many large text results went to the page by the window's path for
    // bulk bytes (the others went in the answer).
    virtual std::size_t results_handed_over() const = 0;
};

struct WindowExtras {
    // Runs in the page once its own scripts have run.
    std::string user_script;
    // Receives what that script posts to the probe's channel
    // (`window.webkit.messageHandlers.brokerlyProbe` on GTK), on the main
    // thread.
    std::function<void(std::string_view message, WindowControl& window)> on_probe_message;
    // Consulted by the bridge after the program's own command table.
    std::vector<Command> commands;
    // Served beside the page's own files.
    std::vector<EmbeddedFile> files;
    // Told the path of every file served to the view, as it is asked for.
    std::function<void(std::string_view path)> on_file_served;
    // Told when a second start of the program brings this window forward.
    std::function<void(WindowControl& window)> on_presented;
};

// What a window's extras add to its bridge and its page server; a window
// without extras (the program itself) adds nothing.
inline std::span<Command const> extra_commands(WindowExtras const* extras)
{
    return extras ? std::span<Command const>(extras->commands) : std::span<Command const>();
}

inline std::span<EmbeddedFile const> extra_files(WindowExtras const* extras)
{
    return extras ? std::span<EmbeddedFile const>(extras->files) : std::span<EmbeddedFile const>();
}

inline std::function<void(std::string_view path)> extra_file_listener(WindowExtras const* extras)
{
    return extras ? extras->on_file_served : nullptr;
}

}
