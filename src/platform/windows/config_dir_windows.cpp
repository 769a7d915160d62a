#include "platform/config_dir.h"

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <shlobj.h>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

std::string folder_lookup_error(HRESULT result)
{
    std::string const why = HRESULT_FACILITY(result) == FACILITY_WIN32
        ? os_error_text(HRESULT_CODE(result))
        : os_error_text(static_cast<int>(result));
    return "could not find the user's roaming application data folder: " + why;
}

}

Result<fs::path> user_config_root()
{
    PWSTR found = nullptr;
    HRESULT const result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &found);
    // The system may hand out a buffer even when it fails; it is freed
    // either way.
    std::wstring path = found ? std::wstring(found) : std::wstring();
    ::CoTaskMemFree(found);
    if (FAILED(result))
        return fail(folder_lookup_error(result));
    if (path.empty())
        return fail("could not find the user's roaming application data folder");
    return fs::path(path);
}

}
