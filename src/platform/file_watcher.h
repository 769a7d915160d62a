#pragma once

#include "core/handle.h"
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace brokerly::platform {

// Watches the entries directly inside folders (not their sub-folders) and
// reports changed paths once they have been quiet for the debounce time.
// Paths that fall due together are delivered as one batch. The handler runs
// on the watcher's own thread; a batch is either paths or an error text.
// Destroying the watcher stops it and waits for its thread, so the handler
// never runs after the destructor returns.
class FileWatcher {
public:
    using Batch = Result<std::vector<std::filesystem::path>>;
    using Handler = std::function<void(Batch)>;

    static Result<FileWatcher> create(std::chrono::milliseconds debounce, Handler handler);

    FileWatcher(FileWatcher&&) noexcept;
    FileWatcher& operator=(FileWatcher&&) noexcept;
    FileWatcher(FileWatcher const&) = delete;
    FileWatcher& operator=(FileWatcher const&) = delete;
    ~FileWatcher();

    // Starts reporting changes of the folder's direct entries.
    Result<Done> watch_folder(std::filesystem::path const& folder);

private:
    struct State;
    // Stops the thread and frees the state. Each system's source defines it
    // beside its state; the moves and the destructor are written once, in
    // file_watcher.cpp.
    static void stop_and_free(State* state);
    using StatePointer = Handle<State, stop_and_free>;

    explicit FileWatcher(StatePointer state);
    StatePointer m_state;
};

}
