#include "platform/browser.h"

#include "platform/os_error.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brokerly::platform {

Result<Done> open_in_browser(std::string const& address)
{
    // xdg-open hands the address to the desktop's default browser. It is
    // started directly, never through a shell, so the address stays one
    // argument whatever it holds.
    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t child = 0;
    int const status = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (status != 0)
        return fail(os_error_text(status));

    // Someone must collect the launcher's exit, or it lingers as a zombie
    // for the life of the window. If no thread can be started for that, the
    // launcher has still started and the page will open; the zombie goes
    // with the process.
    try {
        std::thread([child] {
            int ignored = 0;
            while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (std::system_error const&) {
    }
    return Done {};
}

}
