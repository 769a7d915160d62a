#include "platform/windows/wide_text.h"

#include "core/utf8.h"

#include <climits>
#include <windows.h>

namespace brokerly::platform {

Result<std::wstring> to_wide(std::string_view utf8)
{
    if (utf8.empty())
        return std::wstring();
    if (utf8.size() > INT_MAX)
        return fail("the text is too long for the system");
    int const size = static_cast<int>(utf8.size());
    int const needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (needed <= 0)
        return fail(invalid_utf8_text);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > INT_MAX)
        return std::string();
    int const size = static_cast<int>(wide.size());
    int const needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

}
