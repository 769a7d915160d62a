#include "platform/config_dir.h"

#include "core/identity.h"
#include "platform/os_error.h"

namespace brokerly::platform {

namespace fs = std::filesystem;

Result<fs::path> app_config_dir()
{
    auto root = user_config_root();
    if (!root)
        return fail(root.error());
    fs::path folder = *root / identity::app_id;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(os_error_text(error));
    return folder;
}

}
