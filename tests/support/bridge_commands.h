#pragma once

// Commands a window's extras might add, for the tests of what carries the
// page's calls: answers of every form, one of them from a worker thread.

#include "core/result.h"
#include "shell/command_table.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace brokerly::test {

inline std::vector<shell::Command> bridge_test_commands()
{
    using nlohmann::ordered_json;
    using shell::Args;
    using shell::ArgType;
    using shell::Host;
    using shell::RunsAs;
    return {
        { "echo", RunsAs::Inline, { { "value", ArgType::Object } },
            [](Args const& args, Host&) -> Result<ordered_json> { return ordered_json(args.object("value")); } },
        { "text", RunsAs::Inline, { { "text", ArgType::String } },
            [](Args const& args, Host&) -> Result<ordered_json> { return ordered_json(args.string("text")); } },
        { "refuse", RunsAs::Inline, { { "text", ArgType::String } },
            [](Args const& args, Host&) -> Result<ordered_json> { return brokerly::fail(args.string("text")); } },
        // An upload's shape: a body among or beside the arguments.
        { "posted", RunsAs::Task, { { "to", ArgType::String }, { "body", ArgType::String } },
            [](Args const& args, Host&) -> Result<ordered_json> { return ordered_json(args.string("to") + ": " + args.string("body")); } },
        { "later", RunsAs::Task, {},
            [](Args const&, Host&) -> Result<ordered_json> {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return ordered_json("from a task");
            } },
    };
}

}
