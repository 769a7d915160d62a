#include "gamefiles/gamefiles_commands.h"

#include "core/utf8.h"
#include "gamefiles/addon_files.h"
#include "gamefiles/saved_variables_path.h"
#include "gamefiles/scan_watcher.h"
#include "platform/os_error.h"
#include "shell/app_state.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

namespace {

// The whole file in one string. Sized from the file's length up front so a
// large file is read straight into place in one go; a file that grows or
// shrinks meanwhile is still read to its end.
Result<std::string> read_whole_file(std::string const& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return fail(last_os_error_text());
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    std::error_code size_error;
    auto const size = fs::file_size(path, size_error);
    std::string bytes(size_error ? 0 : static_cast<size_t>(size), '\0');
    size_t filled = 0;
    char spill[64 * 1024];
    for (;;) {
        bool const into_place = filled < bytes.size();
        size_t const wanted = into_place ? bytes.size() - filled : sizeof spill;
        size_t const got = std::fread(into_place ? bytes.data() + filled : spill, 1, wanted, file.get());
        if (!into_place)
            bytes.append(spill, got);
        filled += got;
        if (got < wanted) {
            if (std::ferror(file.get()))
                return fail(last_os_error_text());
            break;
        }
    }
    bytes.resize(filled);
    return bytes;
}

}

Result<std::string> read_scan_file(std::string const& path)
{
    if (auto checked = check_saved_variables_path(path); !checked)
        return fail(checked.error());
    auto bytes = read_whole_file(path);
    if (!bytes)
        return bytes;
    if (!is_valid_utf8(*bytes))
        return fail(invalid_utf8_text);
    return bytes;
}

Result<Done> watch_file(std::string const& path, shell::AppState& state, shell::EventSink& events)
{
    if (auto checked = check_saved_variables_path(path); !checked)
        return fail(checked.error());
    auto const folder = saved_variables_folder(path);
    if (!folder)
        return fail(text::no_parent);
    std::error_code error;
    if (!fs::is_directory(*folder, error))
        return fail(text::no_folder + folder->string());

    // The new watcher runs before the old one stops, so no change falls
    // between the two; any failure up to the swap leaves the old one running.
    auto watcher = ScanWatcher::create(path, *folder, events);
    if (!watcher)
        return fail(watcher.error());
    return state.watcher.with([&](std::unique_ptr<ScanWatcher>& slot) -> Result<Done> {
        // Assigning destroys the old watcher here, under the lock.
        slot = std::move(*watcher);
        return Done {};
    });
}

}
