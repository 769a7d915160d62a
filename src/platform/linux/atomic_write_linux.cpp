#include "platform/atomic_write.h"

#include "platform/linux/unique_fd.h"
#include "platform/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brokerly {

namespace fs = std::filesystem;

namespace {

Result<Done> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Done {};
}

// After the rename the new directory entry is durable only once the folder
// itself is flushed; without this a power loss right after a save could
// bring back the old file, or no file at all.
void flush_folder(fs::path const& folder)
{
    int const fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

Result<Done> atomic_write(fs::path const& target, std::string_view temporary_extension, std::string_view bytes)
{
    fs::path const temporary = temporary_path(target, temporary_extension);
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return fail(last_os_error_text());

    platform::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return fail(last_os_error_text());
    // A write that fails (a full disk, most often) takes its temporary file
    // with it rather than leave tens of megabytes beside the target.
    auto give_up = [&](std::string error) -> Result<Done> {
        ::unlink(temporary.c_str());
        return fail(std::move(error));
    };
    if (auto written = write_all(file.get(), bytes); !written)
        return give_up(written.error());
    if (::fsync(file.get()) != 0)
        return give_up(last_os_error_text());
    if (file.close() != 0)
        return give_up(last_os_error_text());
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return give_up(last_os_error_text());
    flush_folder(target.parent_path());
    return Done {};
}

}
