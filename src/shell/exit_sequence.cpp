/*
 * Winds down background work once the window's loop is over, and ends the process.
 */
#include "shell/exit_sequence.h"

#include "gamefiles/scan_watcher.h"
#include "shell/app_state.h"
#include "shell/task_runner.h"

#include <cstdio>
#include <cstdlib>

namespace brokerly::shell {

bool wind_down(AppState& state, TaskRunner& tasks, std::chrono::milliseconds grace)
{
    state.watch.watcher.take();
    state.pairing.token.take();
    return tasks.wait_idle(grace);
}

void end_process_now(int status)
{
    // Flushed here because _Exit need not write out buffered output.
    std::fflush(nullptr);
    std::_Exit(status);
}

}
