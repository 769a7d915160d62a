#pragma once

// Where a subsystem sends what happens on its own threads, without knowing
// which shell (the window or the headless command runner) listens.

#include <nlohmann/json.hpp>
#include <string_view>

namespace brokerly {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends a named event with a JSON payload to every listener of the page.
    // Safe from any thread; a failure to deliver is ignored.
    virtual void emit(std::string_view event, nlohmann::json const& payload) = 0;
};

}
