#include "shell/dispatch.h"

#include "core/strict_json.h"
#include "shell/command_table.h"
#include "shell/host.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace brokerly::shell {

using nlohmann::json;

namespace {

std::string arguments_error(std::string_view command, std::string_view what)
{
    return "invalid arguments for command `" + std::string(command) + "`: " + std::string(what);
}

std::string argument_error(Command const& command, ArgSpec const& arg, std::string_view what)
{
    return "invalid argument `" + std::string(arg.name) + "` for command `" + std::string(command.name) + "`: " + std::string(what);
}

json_doc::ShapePtr value_shape(ArgType type)
{
    switch (type) {
    case ArgType::String: return json_doc::string();
    case ArgType::StringOrNull: return json_doc::string(json_doc::Nullable::Yes);
    case ArgType::Boolean: return json_doc::boolean();
    case ArgType::Object: return json_doc::any_object();
    }
    return json_doc::any();
}

std::string_view expected_value(ArgType type)
{
    switch (type) {
    case ArgType::String: return "expected a string";
    case ArgType::StringOrNull: return "expected a string or null";
    case ArgType::Boolean: return "expected a boolean";
    case ArgType::Object: return "expected an object";
    }
    return "expected a value";
}

constexpr std::string_view body_arg = "body";

// The command's arguments as the one object the reader checks: a missing
// argument is refused unless it may be null, or it comes beside the text.
json_doc::ShapePtr arguments_shape(Command const& command, bool body_beside)
{
    std::vector<json_doc::Member> members;
    for (auto const& arg : command.args) {
        bool const optional = arg.type == ArgType::StringOrNull || (body_beside && arg.name == body_arg);
        members.push_back({ std::string(arg.name), value_shape(arg.type), optional ? json_doc::Required::No : json_doc::Required::Yes });
    }
    return json_doc::object(std::move(members));
}

// Puts a body that came beside the arguments' text in its place among them.
std::optional<std::string> place_body(Command const& command, json& args, std::string body)
{
    auto const arg = std::find_if(command.args.begin(), command.args.end(), [](ArgSpec const& a) { return a.name == body_arg; });
    if (arg == command.args.end() || arg->type != ArgType::String)
        return arguments_error(command.name, "a body beside the arguments, which this command does not take");
    if (args.contains(body_arg))
        return argument_error(command, *arg, "given twice");
    args[body_arg] = std::move(body);
    return std::nullopt;
}

// The reader's refusal in the words the page has always been given: which
// argument is wrong and how, by the argument's declared type.
std::string refusal_text(Command const& command, json_doc::Refusal const& refusal)
{
    if (refusal.fault == json_doc::Fault::WrongType && refusal.member.empty())
        return arguments_error(command.name, "expected an object");
    if (refusal.fault != json_doc::Fault::Other) {
        for (auto const& arg : command.args) {
            if (arg.name != refusal.member)
                continue;
            return argument_error(command, arg, refusal.fault == json_doc::Fault::Missing ? "missing" : expected_value(arg.type));
        }
    }
    return arguments_error(command.name, refusal.text);
}

// Once every argument has its type: each argument's own check, in the
// order the command lists them.
std::optional<std::string> check_values(Command const& command, json const& args)
{
    for (auto const& arg : command.args) {
        auto it = args.find(arg.name);
        if (!arg.check || it == args.end() || it->is_null())
            continue;
        if (auto wrong = arg.check(*it))
            return argument_error(command, arg, *wrong);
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

// The command's answer to its arguments as the page wrote them: refused
// when they do not have the command's shape or fail an argument's check.
Result<nlohmann::ordered_json> read_and_run(Command const& command, std::string_view args_text, std::optional<std::string> body, Host& host)
{
    auto args = json_doc::read_or_refuse(args_text, *arguments_shape(command, body.has_value()));
    if (!args)
        return fail(refusal_text(command, args.error()));
    if (body) {
        if (auto wrong = place_body(command, *args, std::move(*body)))
            return fail(*wrong);
    }
    if (auto wrong = check_values(command, *args))
        return fail(*wrong);
    return run_handler(command, *args, host);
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
    // Read again as text, so that calls made from inside the program are
    // judged exactly as the page's are.
    dispatch_text(host, table, name, args.dump(-1, ' ', false, json::error_handler_t::replace), std::move(reply));
}

void dispatch_text(Host& host, std::span<Command const> table, std::string_view name, std::string_view args_text, Reply reply,
    std::optional<std::string> body)
{
    // The name is judged first: a call of an unknown name is refused as
    // such, whatever its arguments look like.
    Command const* command = find_command(table, name);
    if (!command) {
        reply(fail("unknown command `" + std::string(name) + "`"));
        return;
    }
    if (command->runs_as == RunsAs::Inline) {
        reply(read_and_run(*command, args_text, std::move(body), host));
        return;
    }
    // A task's arguments are read in the task too: an upload's are a body
    // of megabytes, whose reading would hold the window's loop.
    host.run_task([&host, command, args_text = std::string(args_text), body = std::move(body), reply = std::move(reply)]() mutable {
        auto result = std::make_shared<Result<nlohmann::ordered_json>>(read_and_run(*command, args_text, std::move(body), host));
        host.post_to_main([reply = std::move(reply), result]() mutable { reply(std::move(*result)); });
    });
}

}
