#pragma once

namespace brokerly::gamefiles {

// The debounced watcher of the SavedVariables folder. Destroying it stops
// the watch and joins its thread.
class ScanWatcher {
public:
    virtual ~ScanWatcher() = default;
};

}
