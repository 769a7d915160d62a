#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace brokerly::platform {

// The debouncing stage of every file watcher: collects changed paths and
// lets each go once it has been quiet for the debounce time. Paths keep the
// order of their first change. Used from the watcher's thread only.
class ChangeDebouncer {
public:
    using Clock = std::chrono::steady_clock;

    explicit ChangeDebouncer(std::chrono::milliseconds debounce);

    // A change of the path now: it falls due one debounce time later.
    void note(std::filesystem::path path, Clock::time_point now);

    // The paths that have fallen due, taken out in their order.
    std::vector<std::filesystem::path> take_due(Clock::time_point now);

    // How long the watcher may sleep before paths fall due; -1 when nothing
    // is pending. At most a minute.
    long long wait_ms(Clock::time_point now) const;

private:
    struct Pending {
        std::filesystem::path path;
        Clock::time_point due;
    };

    std::chrono::milliseconds m_debounce;
    std::vector<Pending> m_pending;
};

}
