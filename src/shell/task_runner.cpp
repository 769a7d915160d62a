#include "shell/task_runner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace brokerly::shell {

struct TaskRunner::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    int running { 0 };
};

TaskRunner::TaskRunner()
    : m_shared(std::make_shared<Shared>())
{
}

void TaskRunner::run(std::function<void()> task)
{
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->running;
    }
    // Detached: the process may end while a task still waits on the network;
    // the shared block outlives the runner for such a task.
    std::thread([shared = m_shared, task = std::move(task)]() {
        task();
        std::lock_guard lock(shared->mutex);
        if (--shared->running == 0)
            shared->idle.notify_all();
    }).detach();
}

bool TaskRunner::wait_idle(std::chrono::milliseconds grace)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->idle.wait_for(lock, grace, [this] { return m_shared->running == 0; });
}

}
