#include "shell/app_state.h"

#include "gamefiles/scan_watcher.h"

namespace brokerly::shell {

AppState::AppState()
    : watcher("watcher lock poisoned")
    , pairing("pair lock poisoned")
{
}

// Dropping the state stops an active watcher; a pending pairing token is
// simply forgotten.
AppState::~AppState() = default;

}
