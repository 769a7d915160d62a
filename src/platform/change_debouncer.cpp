#include "platform/change_debouncer.h"

#include <algorithm>
#include <utility>

namespace brokerly::platform {

namespace fs = std::filesystem;

ChangeDebouncer::ChangeDebouncer(std::chrono::milliseconds debounce, FileWatcher::Handler handler)
    : m_debounce(debounce)
    , m_handler(std::move(handler))
{
}

void ChangeDebouncer::deliver_due(Clock::time_point now)
{
    auto due = take_due(now);
    if (!due.empty())
        deliver(std::move(due));
}

void ChangeDebouncer::deliver(FileWatcher::Batch batch)
{
    try {
        m_handler(std::move(batch));
    } catch (...) {
    }
}

void ChangeDebouncer::note(fs::path path, Clock::time_point now)
{
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](Pending const& p) { return p.path == path; });
    if (it != m_pending.end())
        it->due = now + m_debounce;
    else
        m_pending.push_back({ std::move(path), now + m_debounce });
}

std::vector<fs::path> ChangeDebouncer::take_due(Clock::time_point now)
{
    std::vector<fs::path> due;
    std::erase_if(m_pending, [&](Pending& p) {
        if (p.due > now)
            return false;
        due.push_back(std::move(p.path));
        return true;
    });
    return due;
}

long long ChangeDebouncer::wait_ms(Clock::time_point now) const
{
    if (m_pending.empty())
        return -1;
    // Waiting a little past the earliest due time lets paths that fall due
    // close together go out as one batch.
    auto const earliest = std::min_element(m_pending.begin(), m_pending.end(), [](Pending const& a, Pending const& b) { return a.due < b.due; })->due;
    auto const wake = earliest + m_debounce / 8;
    if (wake <= now)
        return 0;
    // Rounded up, so that we never wake just before a path falls due.
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return std::min<long long>(wait, 60'000);
}

}
