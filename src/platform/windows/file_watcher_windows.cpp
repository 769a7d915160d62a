#include "platform/file_watcher.h"

#include "core/handle.h"
#include "platform/change_debouncer.h"
#include "platform/os_error.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace brokerly::platform {

namespace fs = std::filesystem;
using Clock = ChangeDebouncer::Clock;

namespace {

using OwnedHandle = Handle<void, ::CloseHandle>;

// Win32 calls answer a failed open with INVALID_HANDLE_VALUE and a failed
// event with null; both are held as null.
OwnedHandle own(HANDLE handle)
{
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string last_error_text()
{
    return os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// Every way a program can change an entry: created, deleted or renamed,
// written, resized, or its attributes touched.
constexpr DWORD change_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES
    | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

constexpr char const* stopped_text = "the file watcher has stopped after an error";

// One watched folder: its handle and the read that is under way on it. The
// buffer belongs to the system until that read has completed or been
// cancelled, so a Watch never moves (it lives behind a unique_ptr).
struct Watch {
    fs::path folder;
    OwnedHandle directory;
    OwnedHandle done;
    OVERLAPPED overlapped {};
    alignas(DWORD) std::byte buffer[64 * 1024];
    bool reading = false;
};

// A folder handed from watch_folder to the watcher's thread, which starts
// the reads (the system cancels a thread's reads when that thread ends).
struct WatchRequest {
    std::unique_ptr<Watch> watch;
    std::promise<Result<Done>> started;
};

}

struct FileWatcher::State {
    State(std::chrono::milliseconds debounce, Handler handler, OwnedHandle stop, OwnedHandle wake)
        : stop(std::move(stop))
        , wake(std::move(wake))
        , debouncer(debounce, std::move(handler))
    {
    }

    OwnedHandle const stop;
    OwnedHandle const wake;

    // Folders that watch_folder hands over, and whether the thread has
    // stopped taking them.
    std::mutex requests_mutex;
    std::vector<WatchRequest*> requests;
    bool stopped = false;

    // Only the watcher's thread touches these.
    ChangeDebouncer debouncer;
    std::vector<std::unique_ptr<Watch>> watches;
    std::thread thread;

    void run();
    void take_requests();
    bool start_read(Watch& watch);
    void finish_read(Watch& watch, Clock::time_point now);
    void note_entries(Watch const& watch, DWORD length, Clock::time_point now);
    void close_all();
};

bool FileWatcher::State::start_read(Watch& watch)
{
    watch.overlapped = OVERLAPPED {};
    watch.overlapped.hEvent = watch.done.get();
    // Direct entries only: changes in sub-folders are not ours to report.
    watch.reading = ::ReadDirectoryChangesW(watch.directory.get(), watch.buffer, sizeof watch.buffer, FALSE, change_filter,
                        nullptr, &watch.overlapped, nullptr)
        != 0;
    return watch.reading;
}

void FileWatcher::State::take_requests()
{
    std::vector<WatchRequest*> taken;
    {
        std::lock_guard lock(requests_mutex);
        taken.swap(requests);
    }
    for (WatchRequest* request : taken) {
        // Beyond this many the wait below cannot take them all.
        if (watches.size() + 2 >= MAXIMUM_WAIT_OBJECTS) {
            request->started.set_value(fail("too many folders are being watched"));
            continue;
        }
        if (!start_read(*request->watch)) {
            request->started.set_value(fail(last_error_text()));
            continue;
        }
        watches.push_back(std::move(request->watch));
        request->started.set_value(Done {});
    }
}

void FileWatcher::State::note_entries(Watch const& watch, DWORD length, Clock::time_point now)
{
    constexpr size_t name_at = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (size_t offset = 0; offset + name_at <= length;) {
        FILE_NOTIFY_INFORMATION info;
        std::memcpy(&info, watch.buffer + offset, name_at);
        if (offset + name_at + info.FileNameLength > length)
            break;
        std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
        std::memcpy(name.data(), watch.buffer + offset + name_at, name.size() * sizeof(wchar_t));
        // A rename gives its old and its new name, each as a change. A name
        // with a separator lies in a sub-folder, which is not watched.
        if (!name.empty() && name.find_first_of(L"\\/") == std::wstring::npos)
            debouncer.note(watch.folder / name, now);
        if (info.NextEntryOffset == 0)
            break;
        offset += info.NextEntryOffset;
    }
}

void FileWatcher::State::finish_read(Watch& watch, Clock::time_point now)
{
    DWORD length = 0;
    bool const ok = ::GetOverlappedResult(watch.directory.get(), &watch.overlapped, &length, FALSE) != 0;
    watch.reading = false;
    DWORD const error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (ok && length == 0) {
        // The system had more changes than the buffer holds and kept none.
        debouncer.deliver(fail(changes_lost_text));
    } else if (ok) {
        note_entries(watch, length, now);
    } else if (error == ERROR_NOTIFY_ENUM_DIR) {
        debouncer.deliver(fail(changes_lost_text));
    } else {
        // The folder itself has gone (deleted or moved away) or can no longer
        // be read: that is a change of the folder, and its watch ends.
        debouncer.note(watch.folder, now);
        return;
    }
    if (!start_read(watch))
        debouncer.note(watch.folder, now);
}

void FileWatcher::State::close_all()
{
    for (auto& watch : watches) {
        if (!watch->reading)
            continue;
        // The buffer must stay until the system lets go of it.
        DWORD length = 0;
        ::CancelIoEx(watch->directory.get(), &watch->overlapped);
        ::GetOverlappedResult(watch->directory.get(), &watch->overlapped, &length, TRUE);
        watch->reading = false;
    }
    watches.clear();
}

void FileWatcher::State::run()
{
    for (;;) {
        std::vector<HANDLE> events { stop.get(), wake.get() };
        for (auto const& watch : watches) {
            if (watch->reading)
                events.push_back(watch->done.get());
        }
        long long const wait = debouncer.wait_ms(Clock::now());
        DWORD const result = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
            wait < 0 ? INFINITE : static_cast<DWORD>(wait));
        if (result == WAIT_FAILED) {
            debouncer.deliver(fail(last_error_text()));
            break;
        }
        if (result == WAIT_OBJECT_0)
            break;
        take_requests();
        auto const now = Clock::now();
        // Every completed read is taken, not only the one that woke us, so
        // that a busy folder cannot starve the others.
        for (auto const& watch : watches) {
            if (watch->reading && HasOverlappedIoCompleted(&watch->overlapped))
                finish_read(*watch, now);
        }
        std::erase_if(watches, [](auto const& watch) { return !watch->reading; });
        debouncer.deliver_due(Clock::now());
    }
    close_all();
    // Requests that came too late are refused rather than left waiting.
    std::lock_guard lock(requests_mutex);
    stopped = true;
    for (WatchRequest* request : requests)
        request->started.set_value(fail(stopped_text));
    requests.clear();
}

void FileWatcher::stop_and_free(State* state)
{
    ::SetEvent(state->stop.get());
    if (state->thread.joinable())
        state->thread.join();
    delete state;
}

Result<FileWatcher> FileWatcher::create(std::chrono::milliseconds debounce, Handler handler)
{
    auto stop = own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop)
        return fail(last_error_text());
    auto wake = own(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!wake)
        return fail(last_error_text());
    StatePointer state(new State(debounce, std::move(handler), std::move(stop), std::move(wake)));
    try {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    } catch (std::system_error const& error) {
        return fail(os_error_text(error.code()));
    }
    return FileWatcher(std::move(state));
}

Result<Done> FileWatcher::watch_folder(fs::path const& folder)
{
    // Others may still write, rename and delete in the folder, and delete
    // the folder itself, while it is watched.
    auto directory = own(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!directory)
        return fail(last_error_text());
    auto done = own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done)
        return fail(last_error_text());

    WatchRequest request;
    request.watch = std::make_unique<Watch>();
    request.watch->folder = folder;
    request.watch->directory = std::move(directory);
    request.watch->done = std::move(done);
    auto started = request.started.get_future();
    {
        std::lock_guard lock(m_state->requests_mutex);
        if (m_state->stopped)
            return fail(stopped_text);
        m_state->requests.push_back(&request);
    }
    // From the handler, on the watcher's own thread, nobody else would take
    // the request.
    if (std::this_thread::get_id() == m_state->thread.get_id())
        m_state->take_requests();
    else
        ::SetEvent(m_state->wake.get());
    return started.get();
}

}
