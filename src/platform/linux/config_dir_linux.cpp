#include "platform/config_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace brokerly::platform {

namespace fs = std::filesystem;

Result<fs::path> user_config_root()
{
    // The XDG base-directory rule: $XDG_CONFIG_HOME when it is an absolute
    // path, else ~/.config.
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg);
    if (char const* home = std::getenv("HOME"); home && home[0] != '\0')
        return fs::path(home) / ".config";
    if (passwd const* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] != '\0')
        return fs::path(entry->pw_dir) / ".config";
    return fail("could not find the user's configuration folder");
}

}
