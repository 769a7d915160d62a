#include "gamefiles/gamefiles_commands.h"

#include "core/utf8.h"
#include "gamefiles/addon_files.h"
#include "gamefiles/saved_variables_path.h"
#include "gamefiles/scan_watcher.h"
#include "gamefiles/watch_state.h"
#include "platform/os_error.h"
#include "platform/processes.h"
#include "platform/read_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

Result<std::string> read_scan_file(std::string const& path)
{
    if (auto checked = check_saved_variables_path(path); !checked)
        return fail(checked.error());
    auto bytes = platform::read_whole_file(path_from_utf8(path));
    if (!bytes)
        return bytes;
    if (!is_valid_utf8(*bytes))
        return fail(invalid_utf8_text);
    return bytes;
}

Result<Done> watch_file(std::string const& path, WatchState& state, EventSink& events)
{
    if (auto checked = check_saved_variables_path(path); !checked)
        return fail(checked.error());
    auto const folder = saved_variables_folder(path);
    if (!folder)
        return fail(text::no_parent);
    std::error_code error;
    if (!fs::is_directory(*folder, error))
        return fail(text::no_folder + path_to_utf8(*folder));

    // The new watcher runs before the old one stops, so no change falls
    // between the two; any failure up to the swap leaves the old one running.
    auto watcher = ScanWatcher::create(path, *folder, events);
    if (!watcher)
        return fail(watcher.error());
    return state.watcher.with([&](std::unique_ptr<ScanWatcher>& slot) -> Result<Done> {
        // Assigning destroys the old watcher here, under the lock.
        slot = std::move(*watcher);
        return Done {};
    });
}

Result<bool> game_running(WatchState& state)
{
    auto const watched = watched_file(state);
    if (!watched)
        return fail(watched.error());
    if (!*watched)
        return false;
    auto const folder = game_folder(**watched);
    if (!folder)
        return false;
    return platform::runs_program_from(*folder, game_client_names);
}

}
