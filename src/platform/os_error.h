#pragma once

#include <string>
#include <system_error>

namespace brokerly {

// The operating system's message for an error number, followed by
// " (os error N)", as every command reports system failures. Each OS supplies its own messages.
std::string os_error_text(int error_number);

std::string os_error_text(std::error_code const& code);

// The text for the current errno.
std::string last_os_error_text();

}
