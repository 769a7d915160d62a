/*
 * Carries calls from the page to the command table or the file dialog, and words the results for
 * the way back. A numbered message is parsed, read by read_call() and passed to receive(), which
 * checks the sender, then refuses, opens the dialog or hands over to invoke(). Results return
 * through answer_of(), which picks the answer's form, and numbered_answer_message() wraps an
 * answer with its call's number. Callbacks own what they need, because a task may answer after the
 * call has returned.
 */
#include "shell/bridge_host.h"

#include "core/strict_json.h"
#include "gamefiles/browse_folder.h"
#include "shell/host.h"
#include "shell/page_server.h"

#include <exception>
#include <memory>

namespace brokerly::shell {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Texts from outside go on as they are, bytes that are not UTF-8 replaced
// rather than refused: the page gets the answer either way.
std::string json_text(ordered_json const& value)
{
    // The indent of -1 keeps the text on one line. The library's default error handler would throw
    // on invalid UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The dialog's starting folder for the path the form holds (the call's
// "path" argument). A call without a readable path still opens the dialog.
std::optional<std::filesystem::path> browse_start_folder(std::string const& args)
{
    static auto const shape = json_doc::object({ { "path", json_doc::string() } });
    std::string form_path;
    if (auto const read = json_doc::read(args, *shape); read && read->contains("path"))
        form_path = (*read)["path"].get<std::string>();
    // The namespace is needed: the unqualified name would find this very function, which also
    // takes a string, and recurse without end.
    return gamefiles::browse_start_folder(form_path);
}

}

// A missing "kind" equals neither name and so ends as malformed. A dialog call without "args" gets
// an empty object, while an invoke must bring both "name" and "args". A missing "body" stays
// distinct from an empty one.
Result<BridgeCall> read_call(CallMember const& member)
{
    auto const kind = member("kind");
    if (kind == "openFileDialog")
        return BridgeCall { BridgeCall::Kind::OpenFileDialog, {}, member("args").value_or("{}") };
    if (kind != "invoke")
        return fail(malformed_call_text);
    auto name = member("name");
    auto args = member("args");
    if (!name || !args)
        return fail(malformed_call_text);
    return BridgeCall { BridgeCall::Kind::Invoke, std::move(*name), std::move(*args), member("body") };
}

char const* answer_member(BridgeAnswer::Form form)
{
    switch (form) {
    case BridgeAnswer::Form::Text: return nullptr;
    case BridgeAnswer::Form::Json: return "j";
    case BridgeAnswer::Form::Error: return "e";
    case BridgeAnswer::Form::Handle: return "h";
    }
    return nullptr;
}

// Each break character becomes one space, so the length is kept: "a\r\nb" turns into "a", two
// spaces and "b".
std::string one_line(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

BridgeAnswer answer_of(Result<ordered_json> result)
{
    if (!result)
        return { BridgeAnswer::Form::Error, one_line(std::move(result.error())) };
    // The string is moved out as it is, without JSON quoting, which also spares a copy of a large
    // text.
    if (result->is_string())
        return { BridgeAnswer::Form::Text, std::move(result->get_ref<std::string&>()) };
    return { BridgeAnswer::Form::Json, json_text(*result) };
}

// For the Json form the member holds JSON text as a string, not a nested value: the result [1]
// becomes {"j":"[1]"}, and the page has to parse it once more.
ordered_json answer_json(BridgeAnswer const& answer)
{
    char const* member = answer_member(answer.form);
    if (!member)
        return answer.text;
    return ordered_json { { member, answer.text } };
}

std::string numbered_answer_message(std::uint64_t id, BridgeAnswer const& answer)
{
    // Call 7 failing with "x" gives {"id":7,"answer":{"e":"x"}}.
    return json_text(ordered_json { { "id", id }, { "answer", answer_json(answer) } });
}

// `payload_text` is inserted unescaped and must be complete JSON, such as event_payload_text()
// returns; an empty one would break the message.
std::string event_message(std::string_view event, std::string_view payload_text)
{
    // The payload is JSON text already; only the name is written here.
    return "{\"event\":" + json_text(std::string(event)) + ",\"payload\":" + std::string(payload_text) + "}";
}

std::optional<std::string> event_payload_text(json const& payload)
{
    try {
        return payload.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// `host` is kept by reference and must outlive the bridge, as must the commands behind the span.
BridgeHost::BridgeHost(Host& host, std::string origin, std::span<Command const> extra_commands, FileDialog open_file_dialog)
    : m_host(host)
    , m_origin(std::move(origin))
    , m_extra_commands(extra_commands)
    , m_open_file_dialog(std::move(open_file_dialog))
{
}

// Each path either answers once and returns, or moves `answer` on to whoever will. The sender is
// checked before the call's own error, so a foreign document gets the same refusal whatever it
// sent.
void BridgeHost::receive(Result<BridgeCall> call, std::string_view source, AnswerTo answer)
{
    // Only the page itself may call the core.
    if (!is_own_uri(source, m_origin)) {
        answer(answer_of(fail(bridge_not_available_text)));
        return;
    }
    if (!call) {
        answer(answer_of(fail(std::move(call.error()))));
        return;
    }
    if (call->kind == BridgeCall::Kind::OpenFileDialog) {
        // The null is not a string, so it reaches the page in the Json form with the text "null".
        if (!m_open_file_dialog) {
            // A window without a dialog answers as a cancelled one.
            answer(answer_of(ordered_json(nullptr)));
            return;
        }
        m_open_file_dialog(browse_start_folder(call->args),
            [answer = std::move(answer)](Result<ordered_json> result) { answer(answer_of(std::move(result))); });
        return;
    }
    invoke(std::move(*call), std::move(answer));
}

bool BridgeHost::receive_numbered(std::string_view message, std::string_view source, NumberedAnswerTo answer)
{
    auto const read = json_doc::read(message, *json_doc::any_object());
    if (!read)
        return false;
    auto const id = read->find("id");
    // An id of -1 or "5" is refused here, since no answer could carry a matching number.
    if (id == read->end() || !id->is_number_unsigned())
        return false;
    auto const number = id->get<std::uint64_t>();
    // From here on the message counts as answerable: a malformed call goes into receive() as an
    // error and is answered under its number, and the result is still true. The lambda may borrow
    // `read` because read_call() does not keep it.
    auto const call = read_call([&](char const* name) -> std::optional<std::string> {
        auto const member = read->find(name);
        if (member == read->end() || !member->is_string())
            return std::nullopt;
        return member->get<std::string>();
    });
    receive(call, source, [number, answer = std::move(answer)](BridgeAnswer given) { answer(number, std::move(given)); });
    return true;
}

void BridgeHost::invoke(BridgeCall call, AnswerTo answer)
{
    Reply reply = [answer = std::move(answer)](Result<ordered_json> result) { answer(answer_of(std::move(result))); };
    // The program's own commands win over extra ones of the same name. A name unknown to both goes
    // to the extra table if there is one, otherwise to the program's, and dispatch_text() deals
    // with it there.
    auto const table = !m_extra_commands.empty() && !find_command(call.name) ? m_extra_commands : command_table();
    dispatch_text(m_host, table, call.name, call.args, std::move(reply), std::move(call.body));
}

}
