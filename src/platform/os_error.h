#pragma once

#include <string>
#include <system_error>

namespace brokerly {

// The operating system's message for an error number, followed by
// " (os error N)", as every command reports system failures. Each OS
// supplies its own messages, without a final period or line break.
//
// The number is the system's own: errno on Linux, a system error code (as
// GetLastError answers it) on Windows. On Windows the C runtime's errno
// values are a separate set, so they go through the std::error_code form
// with the generic category, which gives the C runtime's message and its
// number; the system category there holds system error codes.
std::string os_error_text(int error_number);

std::string os_error_text(std::error_code const& code);

// The text for the calling thread's last failure: errno on Linux,
// GetLastError on Windows.
std::string last_os_error_text();

}
