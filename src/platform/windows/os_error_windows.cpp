#include "platform/os_error.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

namespace brokerly {

namespace {

// The system's own message in the user's language. Windows ends it with a
// period and a line break; both go, so that it reads like the other
// systems' messages wherever it is put in the middle of a line.
std::string system_message(DWORD code)
{
    wchar_t buffer[512];
    DWORD const length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.remove_suffix(1);
    if (message.ends_with(L'.'))
        message.remove_suffix(1);
    if (message.empty())
        return "Unknown error " + std::to_string(code);
    return platform::to_utf8(message);
}

}

std::string os_error_text(int error_number)
{
    return system_message(static_cast<DWORD>(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(std::error_code const& code)
{
    if (code.category() == std::system_category())
        return os_error_text(code.value());
    // The C runtime's errno values (std::filesystem reports many of its
    // failures this way): its own message, with its own number.
    if (code.category() == std::generic_category())
        return code.message() + " (os error " + std::to_string(code.value()) + ")";
    return code.message();
}

std::string last_os_error_text()
{
    return os_error_text(static_cast<int>(::GetLastError()));
}

}
