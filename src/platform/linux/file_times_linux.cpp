#include "platform/file_times.h"

#include <system_error>

namespace brokerly::platform {

std::optional<std::filesystem::file_time_type> last_write_time(std::filesystem::path const& path)
{
    std::error_code error;
    auto const written = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return written;
}

}
