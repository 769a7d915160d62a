#pragma once

// Where the user's folders are on Linux, for every facility that keeps or
// looks for files in them.

#include <filesystem>
#include <optional>

namespace brokerly::platform {

// $HOME, else the password database's entry: a session started without a
// login shell may have no $HOME.
std::optional<std::filesystem::path> home_folder();

// An XDG base-directory folder: the variable when it holds an absolute path
// (the rule says relative ones are ignored), else the default under home.
std::optional<std::filesystem::path> xdg_base_folder(char const* variable, std::filesystem::path const& default_under_home);

}
