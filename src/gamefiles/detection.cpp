#include "gamefiles/gamefiles_commands.h"

#include "core/utf8.h"
#include "gamefiles/addon_files.h"
#include "platform/file_times.h"
#include "platform/game_roots.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

namespace {

// Calls fn for each entry of a folder, whatever its name or kind; a folder
// that cannot be listed has no entries.
template<typename Fn>
void for_each_entry(fs::path const& folder, Fn&& fn)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        fn(it->path());
}

struct Found {
    fs::file_time_type written;
    std::string path;
};

}

std::vector<std::string> detect_saved_variables()
{
    std::vector<Found> found;
    for (auto const& root : platform::game_search_roots()) {
        // Every entry of an installation is tried, so each game version
        // folder ("_retail_", "_classic_era_", ...) is visited.
        for_each_entry(root, [&](fs::path const& game) {
            for_each_entry(game / "WTF" / "Account", [&](fs::path const& account) {
                fs::path candidate = account / "SavedVariables" / saved_variables_file_name;
                if (auto const written = platform::last_write_time(candidate))
                    found.push_back({ *written, path_to_utf8(candidate) });
            });
        });
    }
    std::stable_sort(found.begin(), found.end(), [](Found const& a, Found const& b) { return a.written > b.written; });

    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found)
        paths.push_back(std::move(f.path));
    return paths;
}

}
