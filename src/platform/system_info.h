#pragma once

// What the program tells about the system it runs on, for the diagnostics
// a user copies into a report.

#include <filesystem>
#include <optional>
#include <string>

namespace brokerly::platform {

// The operating system's name and version on one line, such as
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64" or
// "Windows 10.0.22631".
std::string operating_system();

// The user's home folder (HOME on Linux, the profile folder on Windows).
std::optional<std::filesystem::path> user_home();

}
