#pragma once

// A value behind its own lock. A holder that fails in the middle of a change
// (throws) leaves the slot poisoned: later users get the slot's poison text
// instead of a value that may be half changed.

#include "core/result.h"

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace brokerly {

template<typename T>
class GuardedSlot {
public:
    explicit GuardedSlot(std::string poisoned_text)
        : m_poisoned_text(std::move(poisoned_text))
    {
    }

    // Runs fn(value) under the lock. fn returns a Result<R>.
    template<typename Fn>
    auto with(Fn&& fn) -> std::invoke_result_t<Fn, T&>
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return fail(m_poisoned_text);
        try {
            return fn(m_value);
        } catch (...) {
            m_poisoned = true;
            return fail(m_poisoned_text);
        }
    }

    // Takes the value out, poisoned or not, for the end of the process.
    T take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, T {});
    }

private:
    std::mutex m_mutex;
    T m_value {};
    bool m_poisoned { false };
    std::string m_poisoned_text;
};

}
