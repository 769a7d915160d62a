#pragma once

#include "gamefiles/watch_state.h"
#include "pairing/pairing_state.h"

namespace brokerly::shell {

// The state shared by commands for the life of the window, one part per
// subsystem that keeps any. Each part has its own lock; no command holds
// two, and none holds one across a request, a file operation or a wait (the
// watcher swap excepted).
struct AppState {
    gamefiles::WatchState watch;
    pairing::PairingState pairing;
};

}
