#include "support/headless_host.h"

#include "shell/dispatch.h"

#include <memory>

namespace brokerly::test {

HeadlessHost::HeadlessHost()
    : m_state(std::make_unique<shell::AppState>())
{
}

HeadlessHost::~HeadlessHost()
{
    m_state.reset();
    m_tasks.wait_idle(std::chrono::seconds(120));
}

void HeadlessHost::post_to_main(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    m_wakeup.notify_all();
}

void HeadlessHost::run_task(std::function<void()> fn)
{
    m_tasks.run(std::move(fn));
}

void HeadlessHost::emit(std::string_view event, nlohmann::json const& payload)
{
    Event copy { std::string(event), payload };
    post_to_main([this, copy = std::move(copy)] {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(copy);
        }
        if (on_event)
            on_event(copy);
    });
}

bool HeadlessHost::pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline)
{
    auto const until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        std::function<void()> next;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wakeup.wait_until(lock, until, [this] { return !m_queue.empty(); }))
                return done();
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        next();
    }
    return true;
}

Result<nlohmann::ordered_json> HeadlessHost::call(std::string const& name, nlohmann::json const& args, std::chrono::milliseconds deadline)
{
    auto answer = std::make_shared<std::optional<Result<nlohmann::ordered_json>>>();
    shell::dispatch(*this, name, args, [answer](Result<nlohmann::ordered_json> result) { *answer = std::move(result); });
    return wait_for_answer(answer, deadline);
}

Result<nlohmann::ordered_json> HeadlessHost::call_text(std::string const& name, std::string_view args_text, std::chrono::milliseconds deadline)
{
    auto answer = std::make_shared<std::optional<Result<nlohmann::ordered_json>>>();
    shell::dispatch_text(*this, name, args_text, [answer](Result<nlohmann::ordered_json> result) { *answer = std::move(result); });
    return wait_for_answer(answer, deadline);
}

Result<nlohmann::ordered_json> HeadlessHost::wait_for_answer(std::shared_ptr<std::optional<Result<nlohmann::ordered_json>>> const& answer,
    std::chrono::milliseconds deadline)
{
    if (!pump_until([&] { return answer->has_value(); }, deadline))
        return fail("no answer before the deadline");
    return std::move(**answer);
}

std::vector<Event> HeadlessHost::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

}
