#include "gamefiles/watch_state.h"

#include "gamefiles/scan_watcher.h"

namespace brokerly::gamefiles {

WatchState::WatchState()
    : watcher("watcher lock poisoned")
{
}

// Dropping the state stops an active watcher.
WatchState::~WatchState() = default;

}
