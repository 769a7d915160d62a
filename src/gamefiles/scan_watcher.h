#pragma once

#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace brokerly {
class EventSink;
}

namespace brokerly::gamefiles {

// How long the addon's file must stay quiet before a change is reported:
// the game writes it in several steps, and one save should give one event.
inline constexpr std::chrono::seconds scan_debounce_time { 2 };

// The debounced watcher of the SavedVariables folder. Destroying it stops
// the watch and joins its thread.
class ScanWatcher {
public:
    virtual ~ScanWatcher() = default;

    // Watches the folder's direct entries and, once a change of the addon's
    // file there has settled, sends "scan-file-changed" with watched_file as
    // its payload. Changes of other files send nothing. The sink must outlive
    // the watcher; it is called from the watcher's own thread.
    static Result<std::unique_ptr<ScanWatcher>> create(std::string watched_file, std::filesystem::path const& folder,
        EventSink& events);

    // The SavedVariables file whose changes are reported, as it was given.
    virtual std::string const& watched_file() const = 0;

protected:
    ScanWatcher() = default;
};

}
