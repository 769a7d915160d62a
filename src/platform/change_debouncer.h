#pragma once

#include "platform/file_watcher.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace brokerly::platform {

// What every watcher reports when the system dropped changes.
inline constexpr char const* changes_lost_text = "file change events were lost: the event queue overflowed";

// The debouncing and delivering stage of every file watcher: collects
// changed paths and hands each to the handler once it has been quiet for the
// debounce time. Paths keep the order of their first change. Used from the
// watcher's thread only.
class ChangeDebouncer {
public:
    using Clock = std::chrono::steady_clock;

    ChangeDebouncer(std::chrono::milliseconds debounce, FileWatcher::Handler handler);

    // A change of the path now: it falls due one debounce time later.
    void note(std::filesystem::path path, Clock::time_point now);

    // The paths that have fallen due, taken out in their order.
    std::vector<std::filesystem::path> take_due(Clock::time_point now);

    // Hands the paths that have fallen due to the handler as one batch, if
    // there are any.
    void deliver_due(Clock::time_point now);

    // Hands a batch (paths or an error) to the handler. The handler is the
    // caller's code on the watcher's thread; whatever it throws must not
    // take the process down with it.
    void deliver(FileWatcher::Batch batch);

    // How long the watcher may sleep before paths fall due; -1 when nothing
    // is pending. At most a minute.
    long long wait_ms(Clock::time_point now) const;

private:
    struct Pending {
        std::filesystem::path path;
        Clock::time_point due;
    };

    std::chrono::milliseconds m_debounce;
    FileWatcher::Handler const m_handler;
    std::vector<Pending> m_pending;
};

}
