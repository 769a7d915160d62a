#include "platform/browser.h"

#include "platform/os_error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brokerly::platform {

namespace {

using namespace std::chrono_literals;

// xdg-open finds out within a second or two that no browser can be
// started; a launcher still running after this long has started one, which
// on some desktops keeps it running for the browser's whole life.
constexpr auto launcher_report_wait = 3s;

// The launcher's end, collected off the calling thread.
class LauncherExit {
public:
    LauncherExit()
        : m_status(std::make_shared<std::promise<int>>())
        , m_result(m_status->get_future())
    {
    }

    // Someone must collect the launcher's exit, or it lingers as a zombie
    // for the life of the window. False when no thread could be started
    // for that; the zombie then goes with the process.
    bool collect(pid_t child)
    {
        try {
            std::thread([child, status = m_status] {
                int raw = 0;
                while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
                }
                status->set_value(raw);
            }).detach();
            return true;
        } catch (std::system_error const&) {
            return false;
        }
    }

    // True when the launcher ended within `wait` and said it failed.
    bool reported_failure(std::chrono::milliseconds wait)
    {
        if (m_result.wait_for(wait) != std::future_status::ready)
            return false;
        int const raw = m_result.get();
        return !WIFEXITED(raw) || WEXITSTATUS(raw) != 0;
    }

private:
    std::shared_ptr<std::promise<int>> m_status;
    std::future<int> m_result;
};

// The launcher reads nothing and writes nowhere of ours: it may outlive
// the program, and would write its complaints into whatever our standard
// output and error are by then.
Result<pid_t> start_launcher(char* const argv[])
{
    posix_spawn_file_actions_t actions;
    if (int const error = ::posix_spawn_file_actions_init(&actions); error != 0)
        return fail(os_error_text(error));
    int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (error == 0)
        error = ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    if (error == 0)
        error = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return fail(os_error_text(error));
    return child;
}

}

Result<Done> open_in_browser(std::string const& address)
{
    // xdg-open hands the address to the desktop's default browser. It is
    // started directly, never through a shell, so the address stays one
    // argument whatever it holds.
    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = { program.data(), argument.data(), nullptr };
    LauncherExit launcher;
    auto child = start_launcher(argv);
    if (!child)
        return fail(child.error());
    if (launcher.collect(*child) && launcher.reported_failure(launcher_report_wait))
        return fail(browser_not_started_text(address));
    return Done {};
}

}
