#include "shell/dispatch.h"

#include "shell/command_table.h"
#include "shell/host.h"

#include <exception>
#include <memory>

namespace brokerly::shell {

using nlohmann::json;

namespace {

std::string argument_error(Command const& command, ArgSpec const& arg, std::string_view what)
{
    return "invalid argument `" + std::string(arg.name) + "` for command `" + std::string(command.name) + "`: " + std::string(what);
}

std::optional<std::string> check_arguments(Command const& command, json const& args)
{
    for (auto const& arg : command.args) {
        auto it = args.find(arg.name);
        bool const missing = it == args.end();
        switch (arg.type) {
        case ArgType::String:
            if (missing)
                return argument_error(command, arg, "missing");
            if (!it->is_string())
                return argument_error(command, arg, "expected a string");
            break;
        case ArgType::StringOrNull:
            if (!missing && !it->is_string() && !it->is_null())
                return argument_error(command, arg, "expected a string or null");
            break;
        case ArgType::Boolean:
            if (missing)
                return argument_error(command, arg, "missing");
            if (!it->is_boolean())
                return argument_error(command, arg, "expected a boolean");
            break;
        case ArgType::Object:
            if (missing)
                return argument_error(command, arg, "missing");
            if (!it->is_object())
                return argument_error(command, arg, "expected an object");
            break;
        }
        if (arg.check && !missing && !it->is_null()) {
            if (auto wrong = arg.check(*it))
                return argument_error(command, arg, *wrong);
        }
    }
    return std::nullopt;
}

// A command that throws answers with the exception's text instead of taking
// the window (or a worker thread) down with it.
Result<nlohmann::ordered_json> run_handler(Command const& command, json const& args, Host& host)
{
    try {
        return command.handler(Args(args), host);
    } catch (std::exception const& error) {
        return fail("command `" + std::string(command.name) + "` failed: " + error.what());
    }
}

Command const* find_in(std::span<Command const> table, std::string_view name)
{
    for (auto const& command : table) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

}

void dispatch(Host& host, std::string_view name, json const& args, Reply reply)
{
    dispatch(host, command_table(), name, args, std::move(reply));
}

void dispatch_text(Host& host, std::string_view name, std::string_view args_text, Reply reply)
{
    dispatch_text(host, command_table(), name, args_text, std::move(reply));
}

void dispatch(Host& host, std::span<Command const> table, std::string_view name, json const& args, Reply reply)
{
    Command const* command = find_in(table, name);
    if (!command) {
        reply(fail("unknown command `" + std::string(name) + "`"));
        return;
    }
    if (!args.is_object()) {
        reply(fail("invalid arguments for command `" + std::string(name) + "`: expected an object"));
        return;
    }
    if (auto wrong = check_arguments(*command, args)) {
        reply(fail(*wrong));
        return;
    }
    if (command->runs_as == RunsAs::Inline) {
        reply(run_handler(*command, args, host));
        return;
    }
    host.run_task([&host, command, args = args, reply = std::move(reply)]() mutable {
        auto result = std::make_shared<Result<nlohmann::ordered_json>>(run_handler(*command, args, host));
        host.post_to_main([reply = std::move(reply), result]() mutable { reply(std::move(*result)); });
    });
}

void dispatch_text(Host& host, std::span<Command const> table, std::string_view name, std::string_view args_text, Reply reply)
{
    // The name is judged first: a call of an unknown name is refused as
    // such, whatever its arguments look like.
    if (!find_in(table, name)) {
        reply(fail("unknown command `" + std::string(name) + "`"));
        return;
    }
    json args;
    try {
        args = json::parse(args_text);
    } catch (json::parse_error const& error) {
        reply(fail("invalid arguments for command `" + std::string(name) + "`: " + error.what()));
        return;
    }
    dispatch(host, table, name, args, std::move(reply));
}

}
