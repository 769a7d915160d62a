/*
 * Ties each command name the page can call to its arguments, its way of running and a small lambda
 * that starts the core operation. The dispatcher looks a name up with find_command, checks the
 * call against the entry's ArgSpecs, then hands the handler an Args over the same JSON object. The
 * Args accessors therefore rely on those checks and make none for a missing name. The as_json
 * overloads bring operations with other return types to the one Result that a Handler must give.
 */
#include "shell/command_table.h"

#include "gamefiles/gamefiles_commands.h"
#include "opener/site_opener.h"
#include "pairing/pairing_commands.h"
#include "pricetables/pricetables_commands.h"
#include "service/service_commands.h"
#include "settings/settings_commands.h"
#include "shell/app_state.h"
#include "shell/desktop_commands.h"
#include "shell/diagnostics.h"
#include "shell/host.h"

namespace brokerly::shell {

using nlohmann::json;

// The name must be one the command declares as a String, since find gives the end iterator for a
// missing member and that must not be dereferenced. The reference points into the call's JSON
// object and is good only as long as that object lives.
std::string const& Args::string(std::string_view name) const
{
    return m_object.find(name)->get_ref<std::string const&>();
}

// A member left out and an explicit null mean the same here, because the dispatcher lets a
// StringOrNull argument be absent. Both {} and {"region": null} give nullopt, while {"region": ""}
// gives an empty string.
std::optional<std::string> Args::string_or_null(std::string_view name) const
{
    auto it = m_object.find(name);
    if (it == m_object.end() || it->is_null())
        return std::nullopt;
    return it->get<std::string>();
}

bool Args::boolean(std::string_view name) const
{
    return m_object.find(name)->get<bool>();
}

json const& Args::object(std::string_view name) const
{
    return *m_object.find(name);
}

namespace {

using ordered_json = nlohmann::ordered_json;

// Chosen over the plain-value overload below when the operation already answers a Result, as the
// more specialised template. An error passes through with its text unchanged.
template<typename T>
Result<ordered_json> as_json(Result<T> result)
{
    if (!result)
        return fail(std::move(result.error()));
    // Done carries no value, so success reaches the page as JSON null.
    if constexpr (std::is_same_v<T, Done>)
        return ordered_json(nullptr);
    else
        return ordered_json(std::move(*result));
}

template<typename T>
Result<ordered_json> as_json(T value)
{
    return ordered_json(std::move(value));
}

// The names and types a lambda reads must match the ArgSpecs of its own entry, as nothing ties the
// two together at compile time. An Inline handler runs on the thread that dispatches the call; a
// Task handler runs inside the host's task.
std::vector<Command> make_table()
{
    using A = Args const&;
    using H = Host&;
    std::vector<Command> table {
        { "get_settings", RunsAs::Inline, {}, [](A, H) { return settings::get_settings(); } },
        // A task, since protecting a new secret may wait for the desktop
        // keyring to be unlocked.
        { "save_settings", RunsAs::Task, { { "settings", ArgType::Object, settings::check_settings_argument } },
            [](A a, H) { return settings::save_settings(a.object("settings")); } },
        { "detect_saved_variables", RunsAs::Inline, {}, [](A, H) { return as_json(gamefiles::detect_saved_variables()); } },
        // A task: reading and checking tens of megabytes would hold the
        // window's loop for a good part of a second.
        { "read_scan_file", RunsAs::Task, { { "path", ArgType::String } },
            [](A a, H) { return as_json(gamefiles::read_scan_file(a.string("path"))); } },
        { "watch_file", RunsAs::Inline, { { "path", ArgType::String } },
            [](A a, H h) { return as_json(gamefiles::watch_file(a.string("path"), h.state().watch, h)); } },
        // A task, since it waits up to a few seconds to hear whether the
        // launcher found a browser at all.
        { "open_site_url", RunsAs::Task, { { "url", ArgType::String } },
            [](A a, H) { return as_json(opener::open_site_url(a.string("url"))); } },
        { "price_table_path", RunsAs::Inline, {}, [](A, H) { return as_json(pricetables::price_table_path()); } },
        { "check_key", RunsAs::Task, {}, [](A, H) { return service::check_key(); } },
        { "refresh_price_tables", RunsAs::Task, { { "watch", ArgType::StringOrNull }, { "region", ArgType::StringOrNull } },
            [](A a, H) { return pricetables::refresh_price_tables(a.string_or_null("watch"), a.string_or_null("region")); } },
        { "check_for_update", RunsAs::Task, {}, [](A, H) { return service::check_for_update(); } },
        { "pair_start", RunsAs::Task, {}, [](A, H h) { return pairing::pair_start(h.state().pairing); } },
        { "pair_poll", RunsAs::Task, {}, [](A, H h) { return pairing::pair_poll(h.state().pairing); } },
        { "pair_cancel", RunsAs::Task, {}, [](A, H h) { return as_json(pairing::pair_cancel(h.state().pairing)); } },
        { "get_autostart", RunsAs::Inline, {}, [](A, H) { return get_autostart(); } },
        { "set_autostart", RunsAs::Inline, { { "enabled", ArgType::Boolean } },
            [](A a, H) { return set_autostart(a.boolean("enabled")); } },
        // Reads the list of processes once; cheap enough for the window thread.
        { "game_running", RunsAs::Inline, {}, [](A, H h) { return as_json(gamefiles::game_running(h.state().watch)); } },
        { "get_diagnostics", RunsAs::Inline, {}, [](A, H h) { return get_diagnostics(h); } },
        { "proxy_in_use", RunsAs::Task, {}, [](A, H) { return proxy_in_use(); } },
        { "copy_to_clipboard", RunsAs::Inline, { { "text", ArgType::String } },
            [](A a, H h) { return as_json(copy_to_clipboard(a.string("text"), h)); } },
        { "notify_user", RunsAs::Inline, { { "kind", ArgType::String, check_notice_kind } },
            [](A a, H h) { return notify_user(a.string("kind"), h); } },
    };
    // The argument has to be a String called `body`, because the dispatcher puts a body that came
    // beside the arguments' text under that name. The lambda's reference is to the element of
    // signed_uploads, not to the loop variable, so it outlasts the loop, but the elements must
    // outlive the table.
    for (auto const& upload : service::signed_uploads) {
        table.push_back({ upload.command, RunsAs::Task, { { "body", ArgType::String } },
            [&upload](A a, H) { return service::send_upload(upload, a.string("body")); } });
    }
    return table;
}

}

std::span<Command const> command_table()
{
    // Built on the first call, which the language makes safe between threads, and not changed
    // afterwards. Tasks keep a pointer to their Command, so the entries must stay where they are.
    static std::vector<Command> const table = make_table();
    return table;
}

// Compares whole names, case included, and gives the first match if a name occurs twice. The
// pointer leads into the caller's table, which must outlive its use.
Command const* find_command(std::span<Command const> table, std::string_view name)
{
    for (auto const& command : table) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

Command const* find_command(std::string_view name)
{
    return find_command(command_table(), name);
}

}
