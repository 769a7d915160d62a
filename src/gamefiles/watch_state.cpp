#include "gamefiles/watch_state.h"

#include "gamefiles/scan_watcher.h"

namespace brokerly::gamefiles {

WatchState::WatchState()
    : watcher("watcher lock poisoned")
{
}

// Dropping the state stops an active watcher.
WatchState::~WatchState() = default;

Result<std::optional<std::string>> watched_file(WatchState& state)
{
    return state.watcher.with([](std::unique_ptr<ScanWatcher>& slot) -> Result<std::optional<std::string>> {
        if (!slot)
            return std::optional<std::string> {};
        return std::optional<std::string> { slot->watched_file() };
    });
}

}
