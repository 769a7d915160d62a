#pragma once

#include "core/guarded_slot.h"

#include <memory>

namespace brokerly::gamefiles {

class ScanWatcher;

// The one active watcher of the SavedVariables folder, if any, for the life
// of the window. Its lock is held across the swap of watchers only.
struct WatchState {
    WatchState();
    ~WatchState();
    WatchState(WatchState const&) = delete;
    WatchState& operator=(WatchState const&) = delete;

    GuardedSlot<std::unique_ptr<ScanWatcher>> watcher;
};

}
