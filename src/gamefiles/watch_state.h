#pragma once

#include "core/guarded_slot.h"

#include <memory>
#include <optional>
#include <string>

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

// The SavedVariables file being watched, if any.
Result<std::optional<std::string>> watched_file(WatchState& state);

}
