#include "gamefiles/saved_variables_path.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "gamefiles/addon_files.h"
#include "platform/links.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brokerly::gamefiles {

namespace fs = std::filesystem;

namespace {

// The path's components by the system's path syntax (on Windows the
// backslash and the slash both separate, and a drive prefix is one
// component of its own); the root separator counts as one, empty
// components are dropped. A "." or ".." folder fails the whole path: ".."
// would let the folders the shape names be other folders than the file's
// own, and neither is ever part of a path the game or a file dialog gives.
std::optional<std::vector<fs::path>> components(std::string_view path)
{
    std::vector<fs::path> parts;
    for (auto const& part : path_from_utf8(path)) {
        if (part == "." || part == "..")
            return std::nullopt;
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

fs::path join(std::vector<fs::path> const& parts, size_t count)
{
    fs::path joined;
    for (size_t i = 0; i < count; ++i)
        joined /= parts[i];
    return joined;
}

bool has_required_shape(std::vector<fs::path> const& parts)
{
    size_t const n = parts.size();
    auto name = [&](size_t from_end) { return path_to_utf8(parts[n - from_end]); };
    return n >= 5
        && name(1) == saved_variables_file_name
        && equals_ignoring_ascii_case(name(2), "SavedVariables")
        && equals_ignoring_ascii_case(name(4), "Account")
        && equals_ignoring_ascii_case(name(5), "WTF");
}

}

Result<Done> check_saved_variables_path(std::string_view path)
{
    // The system would see a path with a NUL byte as ending at that byte,
    // which is not the path whose shape was checked.
    if (path.find('\0') != std::string_view::npos)
        return fail(text::bad_shape);
    auto const parts = components(path);
    if (!parts || !has_required_shape(*parts))
        return fail(text::bad_shape);

    // Only the file itself must not be a link: the folders above it may be,
    // as when a game library lives on another disk. A file that cannot be
    // looked at (not written yet, most often) passes.
    if (platform::is_link(path_from_utf8(path)))
        return fail(text::symlink);
    return Done {};
}

Result<fs::path> addon_data_path(std::string_view saved_variables_path)
{
    if (auto checked = check_saved_variables_path(saved_variables_path); !checked)
        return fail(checked.error());

    auto const game = game_folder(saved_variables_path);
    if (!game)
        return fail(text::no_game_folder);
    fs::path const addon_folder = *game / "Interface" / "AddOns" / addon_folder_name;

    std::error_code error;
    if (!fs::is_regular_file(addon_folder / addon_toc_name, error))
        return fail(text::not_installed_at + path_to_utf8(addon_folder));
    return addon_folder / addon_data_file_name;
}

std::optional<fs::path> game_folder(std::string_view saved_variables_path)
{
    // Up five levels: SavedVariables, the account, Account, WTF and then the
    // game folder that holds WTF (such as "_retail_").
    auto const parts = components(saved_variables_path);
    if (!parts || parts->size() < 6)
        return std::nullopt;
    return join(*parts, parts->size() - 5);
}

std::optional<fs::path> saved_variables_folder(std::string_view path)
{
    auto const parts = components(path);
    if (!parts || parts->size() < 2)
        return std::nullopt;
    return join(*parts, parts->size() - 1);
}

}
