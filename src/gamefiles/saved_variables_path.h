#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace brokerly::gamefiles {

// Nothing on success, else the error text for a path that is not the
// addon's SavedVariables file in an account's SavedVariables folder. A file
// that does not exist yet passes; one that is a symbolic link does not.
Result<Done> check_saved_variables_path(std::string_view path);

// The full path of the addon data file for a SavedVariables path, or the
// error text when the addon is not installed in that game folder.
Result<std::filesystem::path> addon_data_path(std::string_view saved_variables_path);

// The game folder of a path that passed the check: the folder holding its
// WTF, the flavour folder of an installation (such as "_retail_"). Nothing
// when the path has no folder above WTF.
std::optional<std::filesystem::path> game_folder(std::string_view saved_variables_path);

// The folder of a path that passed the check: the path without its last
// component (empty and "." components dropped). Nothing when there is none.
std::optional<std::filesystem::path> saved_variables_folder(std::string_view path);

}
