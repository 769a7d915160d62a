/*
 * Reads a file into memory as raw bytes: the size from fstat only sets the first buffer, and
 * reading goes on until read returns 0, so a file that grows or reports no size still comes back
 * whole.
 */
#include "platform/read_file.h"

#include "platform/linux/unique_fd.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brokerly::platform {

namespace {

ssize_t read_some(int fd, char* into, size_t wanted)
{
    for (;;) {
        ssize_t const got = ::read(fd, into, wanted);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(last_os_error_text());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(last_os_error_text());

    std::string bytes;
    // A regular file of 10 bytes gets a buffer of 11: one read can take all 10, and the next, with
    // one byte of room, returns 0. Other kinds start at 1 byte, grow to 64 KiB, then double.
    size_t const expected = S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
    // One byte more than expected, so reaching the end needs no second pass.
    bytes.reserve(expected + 1);
    bytes.resize(expected + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() < 64 * 1024 ? 64 * 1024 : bytes.size() * 2);
        ssize_t const got = read_some(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return fail(last_os_error_text());
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}
