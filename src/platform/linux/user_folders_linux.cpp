#include "platform/linux/user_folders_linux.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace brokerly::platform {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder()
{
    if (char const* home = std::getenv("HOME"); home && home[0] != '\0')
        return fs::path(home);
    if (passwd const* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] != '\0')
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> xdg_base_folder(char const* variable, fs::path const& default_under_home)
{
    if (char const* value = std::getenv(variable); value && value[0] == '/')
        return fs::path(value);
    if (auto home = home_folder())
        return *home / default_under_home;
    return std::nullopt;
}

}
