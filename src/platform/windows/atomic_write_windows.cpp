#include "platform/atomic_write.h"

#include "core/handle.h"
#include "platform/os_error.h"

#include <algorithm>
#include <windows.h>

namespace brokerly {

namespace fs = std::filesystem;

namespace {

using OwnedHandle = Handle<void, ::CloseHandle>;

Result<Done> write_all(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD const wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), wanted, &written, nullptr))
            return fail(last_os_error_text());
        bytes.remove_prefix(written);
    }
    return Done {};
}

bool is_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}

Result<Done> atomic_write(fs::path const& target, std::string_view temporary_extension, std::string_view bytes)
{
    fs::path const temporary = temporary_path(target, temporary_extension);
    if (!::DeleteFileW(temporary.c_str()) && !is_missing(::GetLastError()))
        return fail(last_os_error_text());

    // No sharing while it is written: nobody reads a half-written file.
    HANDLE const created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE)
        return fail(last_os_error_text());
    OwnedHandle file(created);
    // A write that fails (a full disk, most often) takes its temporary file
    // with it rather than leave tens of megabytes beside the target. The
    // error is taken before the clean-up can change the last error.
    auto give_up = [&](std::string error) -> Result<Done> {
        file.reset();
        ::DeleteFileW(temporary.c_str());
        return fail(std::move(error));
    };
    if (auto written = write_all(file.get(), bytes); !written)
        return give_up(written.error());
    if (!::FlushFileBuffers(file.get()))
        return give_up(last_os_error_text());
    // Closed here, so that a failing close is reported rather than lost.
    if (!::CloseHandle(file.release()))
        return give_up(last_os_error_text());
    // Write-through: the call returns once the rename itself is on the
    // disk, which on Linux takes a flush of the folder.
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return give_up(last_os_error_text());
    return Done {};
}

}
