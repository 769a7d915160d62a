#include "platform/processes.h"

#include "core/ascii.h"
#include "core/handle.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

using KernelHandle = Handle<void, ::CloseHandle>;

// The snapshot names each process's program file without its folder; only
// those with a wanted name are opened to ask for the full path.
bool has_wanted_name(wchar_t const* exe_file, std::span<std::string_view const> names)
{
    auto const name = to_utf8(exe_file);
    return std::any_of(names.begin(), names.end(), [&](std::string_view wanted) { return equals_ignoring_ascii_case(name, wanted); });
}

std::wstring image_path(DWORD process_id)
{
    KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process)
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        auto size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
        path.resize(path.size() * 4);
    }
    return {};
}

// Windows compares file names without case; so does this, for the letters
// the system's ordinal comparison folds.
bool same_folder(fs::path const& a, fs::path const& b)
{
    auto const& x = a.native();
    auto const& y = b.native();
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

fs::path normal_folder(fs::path const& folder)
{
    auto normal = folder.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal;
}

}

bool runs_program_from(fs::path const& folder, std::span<std::string_view const> names)
{
    HANDLE const taken = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (taken == INVALID_HANDLE_VALUE)
        return false;
    KernelHandle snapshot(taken);
    auto const wanted = normal_folder(folder);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (!has_wanted_name(entry.szExeFile, names))
            continue;
        auto const path = image_path(entry.th32ProcessID);
        if (!path.empty() && same_folder(normal_folder(fs::path(path).parent_path()), wanted))
            return true;
    }
    return false;
}

}
