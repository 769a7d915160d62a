#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <windows.h>

namespace brokerly::shell::webview2 {

// The open-file dialog of "Browse", modal to the window: one SavedVariables
// file (*.lua) of the file system, answered as its UTF-8 path; nothing
// when cancelled or when the dialog cannot be shown. It opens in `start`
// when given.
std::optional<std::string> choose_saved_variables_file(HWND owner, std::optional<std::filesystem::path> const& start);

}
