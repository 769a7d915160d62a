#pragma once

// Whether a program runs, looked up in the system's list of processes when
// asked and never watched: the list is read once per question.

#include <filesystem>
#include <span>
#include <string_view>

namespace brokerly::platform {

// True when a process that the user may look at runs a program whose file
// name is one of `names` from the folder `folder`, both compared with the
// case of ASCII letters ignored, as the game's folders live on
// case-insensitive file systems. Processes that cannot be looked at count
// as not running.
//
// On Linux the program is a Windows one under Wine or Proton: a process's
// command line begins with the program's path, either a Unix path or a
// Windows one such as "C:\Games\World of Warcraft\_retail_\Wow.exe". A
// Windows path is taken to the Unix one through the drive links of the
// process's Wine prefix (`WINEPREFIX` in its environment, else ~/.wine).
// When the process's environment cannot be read, the program's folder
// matches when its last two components equal the last two of `folder`
// (the installation's folder and its flavour folder, "_retail_" and the
// like).
bool runs_program_from(std::filesystem::path const& folder, std::span<std::string_view const> names);

}
