#pragma once

#include "core/result.h"
#include "shell/command_table.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace brokerly::shell {

class Host;

// Receives a command's answer, always on the shell's main thread.
using Reply = std::function<void(Result<nlohmann::ordered_json>)>;

// Runs one call from the page. Inline commands answer before this returns;
// task commands answer later, from the main thread. Unknown names and bad
// arguments are refused before any command code runs.
void dispatch(Host& host, std::string_view name, nlohmann::json const& args, Reply reply);

// The same, for arguments still in their JSON text form.
void dispatch_text(Host& host, std::string_view name, std::string_view args_text, Reply reply);

// The same against another table of commands (test and benchmark builds
// add their own beside the program's). A `body` given beside the arguments'
// text is their `body` argument, which the text must then leave out.
void dispatch(Host& host, std::span<Command const> table, std::string_view name, nlohmann::json const& args, Reply reply);
void dispatch_text(Host& host, std::span<Command const> table, std::string_view name, std::string_view args_text, Reply reply,
    std::optional<std::string> body = std::nullopt);

}
