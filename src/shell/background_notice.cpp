#include "shell/background_notice.h"

#include "platform/config_dir.h"

#include <fstream>

namespace brokerly::shell {

bool claim_background_notice()
{
    auto folder = platform::app_config_dir();
    if (!folder)
        return true;
    auto const marker = *folder / "background-notice-shown";
    std::error_code error;
    if (std::filesystem::exists(marker, error))
        return false;
    // Through the path itself, so that a folder under a name outside the
    // system's code page works on Windows too.
    std::ofstream(marker, std::ios::out | std::ios::app);
    return true;
}

}
