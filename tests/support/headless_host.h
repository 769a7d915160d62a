#pragma once

// A shell without a window: the same command table, dispatch and AppState
// as the real window, with the calling thread as the "main" thread. Used by
// the command runner and by tests that go through the bridge.

#include "core/result.h"
#include "shell/app_state.h"
#include "shell/host.h"
#include "shell/task_runner.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::test {

struct Event {
    std::string name;
    nlohmann::json payload;
};

class HeadlessHost final : public shell::Host {
public:
    HeadlessHost();
    ~HeadlessHost() override;

    void post_to_main(std::function<void()> fn) override;
    void run_task(std::function<void()> fn) override;
    shell::AppState& state() override { return *m_state; }
    void emit(std::string_view event, nlohmann::json const& payload) override;

    // Runs posted work on this thread until done() holds or the deadline
    // passes; answers done().
    bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline);

    // Dispatches one call and waits for its answer. A call that does not
    // answer in time fails with "no answer before the deadline".
    Result<nlohmann::ordered_json> call(std::string const& name, nlohmann::json const& args,
        std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // The same with the arguments as the page sends them, as JSON text.
    Result<nlohmann::ordered_json> call_text(std::string const& name, std::string_view args_text,
        std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Called on this thread for every event, as it is pumped.
    std::function<void(Event const&)> on_event;
    std::vector<Event> events() const;

    // Drops the shared state now, as the window does at exit.
    void drop_state() { m_state.reset(); }

private:
    Result<nlohmann::ordered_json> wait_for_answer(std::shared_ptr<std::optional<Result<nlohmann::ordered_json>>> const& answer,
        std::chrono::milliseconds deadline);

    std::unique_ptr<shell::AppState> m_state;
    shell::TaskRunner m_tasks;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::deque<std::function<void()>> m_queue;
    std::vector<Event> m_events;
};

}
