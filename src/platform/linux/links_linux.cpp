#include "platform/links.h"

#include <system_error>

namespace brokerly::platform {

bool is_link(std::filesystem::path const& path)
{
    std::error_code error;
    auto const status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::is_symlink(status);
}

}
