#pragma once

// How the shell ends once its window's loop is over, whatever the window.

#include <chrono>

namespace brokerly::shell {

struct AppState;
class TaskRunner;

// A task still waiting on the network when the window closes gets this long
// to finish before the process ends without it.
inline constexpr std::chrono::milliseconds exit_grace { 500 };

// Stops the watcher (it may still try to send an event), forgets a pairing
// under way, then waits for the tasks at most `grace`. False when a task
// still runs: it holds the host, so the caller ends the process at once
// (end_process_now) rather than wait out the task's deadline.
bool wind_down(AppState& state, TaskRunner& tasks, std::chrono::milliseconds grace = exit_grace);

// Ends the process with this status, its output flushed, without running
// anything more of the program's own.
[[noreturn]] void end_process_now(int status);

}
