#pragma once

// The addon's fixed file names and the texts users see from this subsystem.

#include <string_view>

namespace brokerly::gamefiles {

inline constexpr std::string_view saved_variables_file_name = "Brokerly.lua";
inline constexpr std::string_view addon_folder_name = "Brokerly";
inline constexpr std::string_view addon_toc_name = "Brokerly.toc";
inline constexpr std::string_view addon_data_file_name = "Brokerly_Data.lua";

inline constexpr char const* scan_file_changed_event = "scan-file-changed";

namespace text {
inline constexpr char const* bad_shape = "expected a path ending in WTF/Account/<account>/SavedVariables/Brokerly.lua";
inline constexpr char const* symlink = "the SavedVariables file must not be a symlink";
inline constexpr char const* no_game_folder = "cannot find the game folder above WTF";
inline constexpr char const* not_installed_at = "the Brokerly addon is not installed at ";
inline constexpr char const* no_parent = "path has no parent directory";
inline constexpr char const* no_folder = "directory does not exist: ";
}

}
