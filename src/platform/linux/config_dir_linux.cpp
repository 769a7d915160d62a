#include "platform/config_dir.h"

#include "platform/linux/user_folders_linux.h"
#include "platform/platform_texts.h"

namespace brokerly::platform {

namespace fs = std::filesystem;

Result<fs::path> user_config_root()
{
    if (auto folder = xdg_base_folder("XDG_CONFIG_HOME", ".config"))
        return *folder;
    return fail(no_config_folder_text);
}

}
