#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace brokerly {

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    char const* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(std::error_code const& code)
{
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return os_error_text(code.value());
    return code.message();
}

std::string last_os_error_text()
{
    return os_error_text(errno);
}

}
