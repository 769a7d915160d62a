#include "shell/task_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brokerly::shell {

namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

void join_all(std::vector<Worker>& workers)
{
    for (auto& worker : workers)
        worker.thread.join();
}

}

// Threads are joined, not detached while they can be waited for: a thread's
// own ending (the thread-local state of the libraries its task used) comes
// after its task has counted itself out, and a process that ended meanwhile
// would cut that short. Finished threads are joined as new tasks start, so a
// long-running program holds none for long.
struct TaskRunner::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    int running { 0 };
    std::vector<Worker> workers;

    // Takes out the workers whose tasks are over; the caller joins them
    // without the lock, which their threads take on their way out.
    std::vector<Worker> take_finished()
    {
        auto const split = std::partition(workers.begin(), workers.end(), [](Worker const& w) { return !w.finished->load(); });
        std::vector<Worker> done(std::make_move_iterator(split), std::make_move_iterator(workers.end()));
        workers.erase(split, workers.end());
        return done;
    }
};

TaskRunner::TaskRunner()
    : m_shared(std::make_shared<Shared>())
{
}

TaskRunner::~TaskRunner()
{
    // The process may end while a task still waits on the network: such a
    // thread runs on, detached, and the shared block outlives the runner.
    std::lock_guard lock(m_shared->mutex);
    for (auto& worker : m_shared->workers)
        worker.thread.detach();
    m_shared->workers.clear();
}

void TaskRunner::run(std::function<void()> task)
{
    std::vector<Worker> finished;
    {
        std::lock_guard lock(m_shared->mutex);
        finished = m_shared->take_finished();
        ++m_shared->running;
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_shared->workers.push_back({ std::thread([shared = m_shared, task = std::move(task), done]() {
                                         task();
                                         {
                                             std::lock_guard lock(shared->mutex);
                                             if (--shared->running == 0)
                                                 shared->idle.notify_all();
                                         }
                                         done->store(true);
                                     }),
            done });
    }
    join_all(finished);
}

bool TaskRunner::wait_idle(std::chrono::milliseconds grace)
{
    std::vector<Worker> workers;
    {
        std::unique_lock lock(m_shared->mutex);
        if (!m_shared->idle.wait_for(lock, grace, [this] { return m_shared->running == 0; }))
            return false;
        workers.swap(m_shared->workers);
    }
    // Every task has returned; this waits out the threads' own endings.
    join_all(workers);
    return true;
}

}
