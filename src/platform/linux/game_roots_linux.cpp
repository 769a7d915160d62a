#include "platform/game_roots.h"

#include "platform/linux/user_folders_linux.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

// The game has no Linux client: players run it under Wine, mostly through
// Lutris, Heroic, Bottles or Steam's Proton, each of which keeps one or more
// Wine prefixes in a folder of its own. Detection looks at the usual Windows
// installation folders inside each of those prefixes.

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

// A folder's entries sorted by name; none when it cannot be listed.
std::vector<fs::path> sorted_entries(fs::path const& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end(), [](fs::path const& a, fs::path const& b) { return a.filename().native() < b.filename().native(); });
    return entries;
}

std::vector<fs::path> wine_prefixes()
{
    std::vector<fs::path> prefixes;
    if (char const* prefix = std::getenv("WINEPREFIX"); prefix && prefix[0] != '\0')
        prefixes.emplace_back(prefix);
    auto const home = home_folder();
    if (!home)
        return prefixes;

    prefixes.push_back(*home / ".wine");

    // Lutris keeps one prefix per game directly under ~/Games; other folders
    // there (Heroic's among them) are not prefixes.
    for (auto const& entry : sorted_entries(*home / "Games")) {
        std::error_code error;
        if (fs::exists(entry / "drive_c", error))
            prefixes.push_back(entry);
    }
    for (auto const& entry : sorted_entries(*home / "Games" / "Heroic" / "Prefixes" / "default"))
        prefixes.push_back(entry);

    fs::path const bottle_folders[] = {
        *home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles",
        *home / ".local" / "share" / "bottles" / "bottles",
    };
    for (auto const& folder : bottle_folders) {
        for (auto const& bottle : sorted_entries(folder))
            prefixes.push_back(bottle);
    }

    fs::path const steam_folders[] = {
        *home / ".steam" / "steam",
        *home / ".local" / "share" / "Steam",
        *home / ".var" / "app" / "com.valvesoftware.Steam" / "data" / "Steam",
    };
    for (auto const& steam : steam_folders) {
        for (auto const& game : sorted_entries(steam / "steamapps" / "compatdata"))
            prefixes.push_back(game / "pfx");
    }
    return prefixes;
}

// The folder that a drive letter stands for inside a prefix: the target of
// the prefix's dosdevices link, made absolute. Wine writes these links
// relative ("../drive_c"), and the path shown to the user reads better
// through the target than through "dosdevices/c:".
std::optional<fs::path> drive_folder(fs::path const& prefix, char letter)
{
    fs::path const device = prefix / "dosdevices" / (std::string(1, letter) + ":");
    std::error_code error;
    fs::path target = fs::read_symlink(device, error);
    if (error || target.empty())
        return std::nullopt;
    if (target.is_relative())
        target = (device.parent_path() / target).lexically_normal();
    return target;
}

}

std::vector<fs::path> game_search_roots()
{
    std::vector<fs::path> roots;
    for (auto const& prefix : wine_prefixes()) {
        roots.push_back(prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft");
        roots.push_back(prefix / "drive_c" / "Program Files" / "World of Warcraft");
        for (char const letter : { 'c', 'd', 'e', 'f' }) {
            auto const drive = drive_folder(prefix, letter);
            if (!drive)
                continue;
            roots.push_back(*drive / "Games" / "World of Warcraft");
            roots.push_back(*drive / "World of Warcraft");
            roots.push_back(*drive / "Battle.net" / "World of Warcraft");
        }
    }
    return roots;
}

}
