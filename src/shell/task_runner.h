#pragma once

// The asynchronous runtime of task commands: each task runs on a thread of
// its own, so any number may wait on the network at once.

#include <chrono>
#include <functional>
#include <memory>

namespace brokerly::shell {

class TaskRunner {
public:
    TaskRunner();
    ~TaskRunner();
    TaskRunner(TaskRunner const&) = delete;
    TaskRunner& operator=(TaskRunner const&) = delete;

    void run(std::function<void()> task);

    // Waits until no task runs, at most for the grace period, and then for
    // their threads to end. False when tasks are still running (a request
    // waiting out its deadline, say).
    bool wait_idle(std::chrono::milliseconds grace);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}
