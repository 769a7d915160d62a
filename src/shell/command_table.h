#pragma once

// The commands the page can call: names, arguments, how each runs, and the
// core operation behind it. Nothing here knows about the window toolkit.

#include "core/result.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::shell {

class Host;

enum class RunsAs {
    Inline,
    Task
};

enum class ArgType {
    String,
    StringOrNull,
    Boolean,
    Object
};

struct ArgSpec {
    std::string_view name;
    ArgType type;
    // Once the type is right: says what is wrong with the value (an
    // object's members, a text outside its set), or nothing.
    std::optional<std::string> (*check)(nlohmann::json const&) { nullptr };
};

// The named arguments of one call, already checked against the command's
// ArgSpecs by the dispatcher.
class Args {
public:
    explicit Args(nlohmann::json const& object)
        : m_object(object)
    {
    }
    std::string const& string(std::string_view name) const;
    std::optional<std::string> string_or_null(std::string_view name) const;
    bool boolean(std::string_view name) const;
    nlohmann::json const& object(std::string_view name) const;

private:
    nlohmann::json const& m_object;
};

using Handler = std::function<Result<nlohmann::ordered_json>(Args const&, Host&)>;

struct Command {
    std::string_view name;
    RunsAs runs_as;
    std::vector<ArgSpec> args;
    Handler handler;
};

std::span<Command const> command_table();

// The command of that name in the table (the program's own unless
// another is given), or null.
Command const* find_command(std::span<Command const> table, std::string_view name);
Command const* find_command(std::string_view name);

}
