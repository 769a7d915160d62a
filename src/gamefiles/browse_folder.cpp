#include "gamefiles/browse_folder.h"

#include "core/utf8.h"
#include "gamefiles/gamefiles_commands.h"
#include "platform/game_roots.h"

#include <system_error>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

namespace {

bool is_folder(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The folder of the typed path, or the nearest folder above it that exists.
// A file system's root is no help to someone looking for the game's files,
// so reaching it counts as finding nothing.
std::optional<fs::path> folder_of_form_path(std::string_view form_path)
{
    if (form_path.empty())
        return std::nullopt;
    fs::path const path = path_from_utf8(form_path);
    if (!path.is_absolute())
        return std::nullopt;
    for (fs::path folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (is_folder(folder))
            return folder;
    }
    return std::nullopt;
}

// The deepest existing folder on the way to an account's files in the
// first installation that has a WTF folder.
std::optional<fs::path> first_installation_folder()
{
    for (auto const& root : platform::game_search_roots()) {
        std::error_code error;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            fs::path const wtf = it->path() / "WTF";
            if (!is_folder(wtf))
                continue;
            return is_folder(wtf / "Account") ? wtf / "Account" : wtf;
        }
    }
    return std::nullopt;
}

}

std::optional<fs::path> browse_start_folder(std::string_view form_path)
{
    if (auto folder = folder_of_form_path(form_path))
        return folder;
    // A file that detection finds lies deeper than any installation's
    // account folder: its own SavedVariables folder.
    auto const found = detect_saved_variables();
    if (!found.empty())
        return path_from_utf8(found.front()).parent_path();
    return first_installation_folder();
}

}
