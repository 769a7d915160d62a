#include "gamefiles/scan_watcher.h"

#include "core/ascii.h"
#include "core/event_sink.h"
#include "core/utf8.h"
#include "gamefiles/addon_files.h"
#include "platform/file_watcher.h"

#include <nlohmann/json.hpp>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

namespace {

class FolderScanWatcher final : public ScanWatcher {
public:
    FolderScanWatcher(platform::FileWatcher watcher, std::string watched_file)
        : m_watcher(std::move(watcher))
        , m_watched_file(std::move(watched_file))
    {
    }

    std::string const& watched_file() const override { return m_watched_file; }

private:
    platform::FileWatcher m_watcher;
    std::string m_watched_file;
};

// One batch gives at most one event. The name compared is the addon's own
// file name, in any ASCII case, as a game on a case-insensitive file system
// may write it.
void on_batch(EventSink& events, std::string const& watched_file, platform::FileWatcher::Batch const& batch)
{
    if (!batch)
        return;
    for (auto const& changed : *batch) {
        if (!equals_ignoring_ascii_case(path_to_utf8(changed.filename()), saved_variables_file_name))
            continue;
        try {
            events.emit(scan_file_changed_event, nlohmann::json(watched_file));
        } catch (...) {
            // Nobody to tell: the page simply misses one change, and the next
            // save brings another event.
        }
        return;
    }
}

}

Result<std::unique_ptr<ScanWatcher>> ScanWatcher::create(std::string watched_file, fs::path const& folder, EventSink& events)
{
    auto watcher = platform::FileWatcher::create(scan_debounce_time,
        [&events, watched_file](platform::FileWatcher::Batch batch) { on_batch(events, watched_file, batch); });
    if (!watcher)
        return fail(watcher.error());
    if (auto watched = watcher->watch_folder(folder); !watched)
        return fail(watched.error());
    return std::make_unique<FolderScanWatcher>(std::move(*watcher), std::move(watched_file));
}

}
