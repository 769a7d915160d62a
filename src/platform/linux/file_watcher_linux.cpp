#include "platform/file_watcher.h"

#include "platform/change_debouncer.h"
#include "platform/linux/unique_fd.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace brokerly::platform {

namespace fs = std::filesystem;
using Clock = ChangeDebouncer::Clock;

namespace {

// Every way a program can change an entry: written in place, replaced by a
// rename, deleted and created again, or its attributes touched.
constexpr uint32_t watch_mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}

struct FileWatcher::State {
    State(std::chrono::milliseconds debounce, Handler handler, UniqueFd inotify, UniqueFd stop)
        : inotify(std::move(inotify))
        , stop(std::move(stop))
        , debouncer(debounce, std::move(handler))
    {
    }

    UniqueFd const inotify;
    UniqueFd const stop;

    // The watched folders by watch descriptor; watch_folder adds to it from
    // the caller's thread while the watcher's thread reads it.
    std::mutex folders_mutex;
    std::map<int, fs::path> folders;

    // Only the watcher's thread touches these.
    ChangeDebouncer debouncer;
    std::thread thread;

    void run();
    bool read_events();
};

// Reads every queued event. False when the watcher cannot go on.
bool FileWatcher::State::read_events()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t const length = ::read(inotify.get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return true;
            debouncer.deliver(fail(last_os_error_text()));
            return false;
        }
        auto const now = Clock::now();
        for (char const* p = buffer; p < buffer + length;) {
            auto const* event = reinterpret_cast<inotify_event const*>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                debouncer.deliver(fail(changes_lost_text));
                continue;
            }
            fs::path folder;
            {
                std::lock_guard lock(folders_mutex);
                auto it = folders.find(event->wd);
                if (it == folders.end())
                    continue;
                folder = it->second;
                if (event->mask & IN_IGNORED)
                    folders.erase(it);
            }
            if (event->mask & IN_IGNORED)
                continue;
            debouncer.note(event->len > 0 ? folder / event->name : folder, now);
        }
    }
}

void FileWatcher::State::run()
{
    for (;;) {
        pollfd fds[2] = { { inotify.get(), POLLIN, 0 }, { stop.get(), POLLIN, 0 } };
        int const ready = ::poll(fds, 2, static_cast<int>(debouncer.wait_ms(Clock::now())));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            debouncer.deliver(fail(last_os_error_text()));
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) && !read_events())
            return;
        debouncer.deliver_due(Clock::now());
    }
}

void FileWatcher::stop_and_free(State* state)
{
    uint64_t const one = 1;
    // A write to an eventfd fails only when its counter would overflow,
    // which a single write from zero cannot do.
    while (::write(state->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (state->thread.joinable())
        state->thread.join();
    delete state;
}

Result<FileWatcher> FileWatcher::create(std::chrono::milliseconds debounce, Handler handler)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid())
        return fail(last_os_error_text());
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop.valid())
        return fail(last_os_error_text());
    StatePointer state(new State(debounce, std::move(handler), std::move(inotify), std::move(stop)));
    try {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    } catch (std::system_error const& error) {
        return fail(os_error_text(error.code()));
    }
    return FileWatcher(std::move(state));
}

Result<Done> FileWatcher::watch_folder(fs::path const& folder)
{
    std::lock_guard lock(m_state->folders_mutex);
    int const descriptor = ::inotify_add_watch(m_state->inotify.get(), folder.c_str(), watch_mask);
    if (descriptor < 0)
        return fail(last_os_error_text());
    m_state->folders[descriptor] = folder;
    return Done {};
}

}
