#include "platform/file_times.h"

#include "core/handle.h"

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace brokerly::platform {

namespace {

using OwnedHandle = Handle<void, ::CloseHandle>;

// FILETIME counts 100-nanosecond units from 1601; the system clock counts
// from 1970.
constexpr int64_t units_from_1601_to_1970 = 116'444'736'000'000'000;

}

std::optional<std::filesystem::file_time_type> last_write_time(std::filesystem::path const& path)
{
    // Opened only to read attributes, links followed; a folder opens too.
    HANDLE const raw = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return std::nullopt;
    OwnedHandle const file(raw);
    FILETIME written {};
    if (!::GetFileTime(file.get(), nullptr, nullptr, &written))
        return std::nullopt;
    int64_t const units = (static_cast<int64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime) - units_from_1601_to_1970;
    using Units = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    std::chrono::sys_time<Units> const system_time { Units { units } };
    return std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(system_time));
}

}
