/*
 * Keeps the per-user key in a private file as 32 raw bytes. The path function prepares the folder,
 * the reader checks the file before accepting its content, and the creating function makes a key
 * only when the name does not exist yet. Creation has a fixed order: write a temporary file, sync
 * it, link it to the final name, remove the temporary name, sync the folder. Processes share no
 * lock; the link decides whose key counts.
 */
#include "platform/linux/secret_keys_linux.h"

#include "core/hex.h"
#include "core/identity.h"
#include "platform/crypto.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/user_folders_linux.h"
#include "platform/os_error.h"
#include "platform/platform_texts.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brokerly::platform::linux_keys {

namespace fs = std::filesystem;

namespace {

constexpr char const* key_file_name = "secret-key";

Result<fs::path> user_data_root()
{
    if (auto folder = xdg_base_folder("XDG_DATA_HOME", fs::path(".local") / "share"))
        return *folder;
    return fail(no_data_folder_text);
}

// Syncs the folder itself, so that the new directory entry can outlast a power cut; syncing the
// file covers its content. Failure is ignored because the key is already in place and usable.
void flush_folder(fs::path const& folder)
{
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

Result<Key> random_key()
{
    Key key;
    if (auto drawn = random_bytes(key); !drawn)
        return fail(drawn.error());
    return key;
}

Result<fs::path> key_file_path()
{
    auto root = user_data_root();
    if (!root)
        return fail(root.error());
    fs::path const folder = *root / identity::app_id;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(os_error_text(error));
    // The folder holds the key; nobody else needs to look inside.
    if (::chmod(folder.c_str(), 0700) != 0)
        return fail(last_os_error_text());
    return folder / key_file_name;
}

Result<Key> read_key_file(fs::path const& path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
    // below use the descriptor, not the path, so they describe the very file that is read.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return fail(last_os_error_text());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(last_os_error_text());
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return fail("the key file is not a file of this user");
    if (info.st_size != static_cast<off_t>(sizeof(Key)))
        return fail("the key file is damaged");
    // A key that others may read protects nothing; close that door now.
    if ((info.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0)
        return fail(last_os_error_text());
    Key key;
    size_t have = 0;
    while (have < key.size()) {
        ssize_t const n = ::read(file.get(), key.data() + have, key.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(last_os_error_text());
        // The size was checked above, so an early end means the file shrank in between; a partly
        // filled key is never returned.
        if (n == 0)
            return fail("the key file is damaged");
        have += static_cast<size_t>(n);
    }
    return key;
}

// A process killed while creating the key leaves its temporary file; one
// that has sat for a while belongs to no creation still under way.
void remove_stale_temporaries(fs::path const& path)
{
    constexpr auto stale_after = std::chrono::minutes(2);
    std::string const prefix = path.filename().string() + ".";
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(path.parent_path(), error)) {
        std::string const name = entry.path().filename().string();
        // Matches the shape of the names built below: for "secret-key" the prefix takes 11
        // characters, 8 random bytes give 16 hex digits and ".tmp" adds 4, 31 in all.
        if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.size() != prefix.size() + 16 + 4)
            continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto const modified = std::chrono::system_clock::from_time_t(info.st_mtime);
        if (std::chrono::system_clock::now() - modified > stale_after)
            ::unlink(entry.path().c_str());
    }
}

Result<Key> read_or_create_key_file(fs::path const& path)
{
    remove_stale_temporaries(path);
    struct stat info {};
    // Only a missing name leads to a new key. An existing file that is damaged or unreadable
    // yields its error, since replacing it would lose the key that earlier values depend on.
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT)
        return read_key_file(path);

    auto key = random_key();
    if (!key)
        return key;
    // Written whole under a name of its own, then linked into place: unlike
    // a rename, a link never replaces a key another process made meanwhile.
    unsigned char random_name[8];
    if (auto drawn = random_bytes(random_name); !drawn)
        return fail(drawn.error());
    std::string const suffix = hex(random_name);
    fs::path const temporary = path.parent_path() / (path.filename().string() + "." + suffix + ".tmp");
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return fail(last_os_error_text());
    auto remove_temporary = [&] { ::unlink(temporary.c_str()); };
    size_t done = 0;
    while (done < key->size()) {
        ssize_t const n = ::write(file.get(), key->data() + done, key->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string error = last_os_error_text();
            remove_temporary();
            return fail(std::move(error));
        }
        done += static_cast<size_t>(n);
    }
    // Synced before the link, so that the final name does not come to stand for content that never
    // reached the disk.
    if (::fsync(file.get()) != 0 || file.close() != 0) {
        std::string error = last_os_error_text();
        remove_temporary();
        return fail(std::move(error));
    }
    int const linked = ::link(temporary.c_str(), path.c_str());
    // Saved at once, because the unlink that follows may overwrite errno.
    int const link_error = errno;
    remove_temporary();
    if (linked != 0) {
        if (link_error == EEXIST)
            return read_key_file(path);
        return fail(os_error_text(link_error));
    }
    flush_folder(path.parent_path());
    return key;
}

}
