#include "platform/system_info.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace brokerly::platform {

namespace {

// GetVersionEx answers what the program's manifest names, not what runs;
// ntdll's RtlGetVersion answers the truth.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}

std::string operating_system()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
    OSVERSIONINFOW info {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!get_version || get_version(&info) != 0)
        return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
}

std::optional<std::filesystem::path> user_home()
{
    if (wchar_t const* profile = _wgetenv(L"USERPROFILE"); profile && profile[0] != L'\0')
        return std::filesystem::path(profile);
    return std::nullopt;
}

}
