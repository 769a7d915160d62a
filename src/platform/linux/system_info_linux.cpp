/*
 * Describes the running system as the distribution's name followed by the kernel's name and
 * release, and passes on the user's home folder; the first os-release file with a PRETTY_NAME line
 * wins.
 */
#include "platform/system_info.h"

#include "platform/linux/user_folders_linux.h"

#include <fstream>
#include <sys/utsname.h>

namespace brokerly::platform {

namespace {

// PRETTY_NAME of os-release, whose value may be quoted.
std::string distribution_name()
{
    for (char const* file : { "/etc/os-release", "/usr/lib/os-release" }) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("PRETTY_NAME="))
                continue;
            auto value = line.substr(std::string_view("PRETTY_NAME=").size());
            // Strips one matching pair of quotes: "Linux 12" in quotes has 10 characters and keeps
            // the inner 8. The size check stops a lone quote from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return "Linux";
}

}

std::string operating_system()
{
    std::string text = distribution_name();
    utsname names {};
    if (::uname(&names) == 0)
        text += std::string(", ") + names.sysname + " " + names.release;
    return text;
}

std::optional<std::filesystem::path> user_home()
{
    return home_folder();
}

}
