#pragma once

#include "core/guarded_slot.h"

#include <memory>
#include <optional>
#include <string>

namespace brokerly::gamefiles {
class ScanWatcher;
}

namespace brokerly::shell {

// The state shared by commands for the life of the window. Each slot has its
// own lock; no command holds both, and none holds one across a request, a
// file operation or a wait (the watcher swap excepted).
struct AppState {
    AppState();
    ~AppState();
    AppState(AppState const&) = delete;
    AppState& operator=(AppState const&) = delete;

    // The one active watcher of the SavedVariables folder, if any.
    GuardedSlot<std::unique_ptr<gamefiles::ScanWatcher>> watcher;
    // The token of the pairing under way, if any.
    GuardedSlot<std::optional<std::string>> pairing;
};

}
