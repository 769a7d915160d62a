#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brokerly::gamefiles {

// Where the open-file dialog of "Browse" opens: the folder of the path in
// the form when it exists, else its nearest existing folder above; without
// a usable path, the deepest existing folder of the first game installation
// detection finds. Game folders inside Wine prefixes are hidden folders
// that a file chooser does not show, so a user could not click their way
// there. Nothing when no folder fits; the dialog then opens where it likes.
// This only chooses where the dialog starts, never what the user picks.
std::optional<std::filesystem::path> browse_start_folder(std::string_view form_path);

}
