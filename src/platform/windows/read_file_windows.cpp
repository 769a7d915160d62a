#include "platform/read_file.h"

#include "core/handle.h"
#include "platform/os_error.h"

#include <algorithm>
#include <windows.h>

namespace brokerly::platform {

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    // Shared for writing and deleting too: the game must stay free to save
    // or replace the file while it is being read here.
    HANDLE const opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return fail(last_os_error_text());
    Handle<void, ::CloseHandle> file(opened);
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(file.get(), &size))
        return fail(last_os_error_text());

    std::string bytes;
    std::size_t const expected = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
    // One byte more than expected, so reaching the end needs no second pass.
    bytes.reserve(expected + 1);
    bytes.resize(expected + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() < 64 * 1024 ? 64 * 1024 : bytes.size() * 2);
        DWORD const wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data() + filled, wanted, &got, nullptr))
            return fail(last_os_error_text());
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

}
