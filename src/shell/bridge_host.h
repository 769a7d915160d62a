#pragma once

// The window's side of the page's bridge (the page's side is
// ui/src/shim/): reading the page's calls, refusing any that does not come
// from the page itself, dispatching them, and wording the answers and
// events as the bridge's script takes them. A web view that answers each
// message (WebKit's script messages with a reply) and one that only sends
// messages both ways (WebView2's web messages, where calls and answers
// carry a number) share all of it; only carrying the messages is the
// window's own. Nothing here knows the window toolkit.

#include "core/result.h"
#include "shell/command_table.h"
#include "shell/dispatch.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brokerly::shell {

class Host;

inline constexpr char const* bridge_not_available_text = "the command bridge is not available here";
inline constexpr char const* malformed_call_text = "the command bridge received a malformed call";
inline constexpr char const* lost_answer_text = "the answer of the command was lost on its way to the page";

// A text result this long or longer may go to the page by a window's own
// faster path for bulk bytes (the result's name then answers the call);
// smaller ones cost less in the answer itself.
inline constexpr std::size_t large_text_threshold = 64 * 1024;

// One call of the page: a command with its arguments' JSON text, or the
// open-file dialog with the path the form holds (`{"path"}`, as JSON text).
// An upload's document comes as `body` beside the arguments rather than in
// their text: megabytes that are then never escaped into JSON by the page
// and read back out of it here.
struct BridgeCall {
    enum class Kind {
        Invoke,
        OpenFileDialog,
    };
    Kind kind { Kind::Invoke };
    std::string name;
    std::string args;
    std::optional<std::string> body;
};

// One member of a call message as text; nothing when it is missing or not
// a string.
using CallMember = std::function<std::optional<std::string>(char const* member)>;

// Reads a call from the members of its message ("kind", and for "invoke"
// "name", "args" and "body" if given, for "openFileDialog" "args" if given); refused with the
// malformed call's text.
Result<BridgeCall> read_call(CallMember const& member);

// An answer as the bridge's script takes it: a string result as the string
// itself, or an object with one member: `j` the JSON text of any other
// result, `e` the error's one line, `h` the name under which a large text
// result has already reached the page.
struct BridgeAnswer {
    enum class Form {
        Text,
        Json,
        Error,
        Handle,
    };
    Form form { Form::Text };
    std::string text;
};

// The member of the answer object for a form ("j", "e", "h"); null for a
// plain text.
char const* answer_member(BridgeAnswer::Form form);

// Error texts cross the bridge as one line.
std::string one_line(std::string text);

// The answer for a command's result.
BridgeAnswer answer_of(Result<nlohmann::ordered_json> result);

// The answer as a JSON value: the string, or the one-member object.
nlohmann::ordered_json answer_json(BridgeAnswer const& answer);

// Numbered messages, for a web view that cannot answer a message: the page
// posts `{"kind", "id", "name", "args"}` as JSON text, and each answer comes
// back as the message `{"id", "answer"}`; events come as
// `{"event", "payload"}`.
std::string numbered_answer_message(std::uint64_t id, BridgeAnswer const& answer);
std::string event_message(std::string_view event, std::string_view payload_text);

// An event's payload as JSON text (texts that are not UTF-8 replaced),
// or nothing when it cannot be written.
std::optional<std::string> event_payload_text(nlohmann::json const& payload);

class BridgeHost {
public:
    // The window's open-file dialog, opening in `start` when there is one:
    // answers the chosen path, or null when cancelled, on the main thread.
    using FileDialog = std::function<void(std::optional<std::filesystem::path> const& start, Reply)>;
    // Receives the answer to one call, once, on the main thread.
    using AnswerTo = std::function<void(BridgeAnswer)>;
    using NumberedAnswerTo = std::function<void(std::uint64_t id, BridgeAnswer)>;

    // Calls are dispatched through the program's command table, and a name
    // not in it through `extra_commands` (test and benchmark builds), which
    // must outlive the bridge. Only documents of `origin` may call.
    BridgeHost(Host& host, std::string origin, std::span<Command const> extra_commands = {}, FileDialog open_file_dialog = {});

    std::string const& origin() const { return m_origin; }
    Host& host() const { return m_host; }

    // A call from the document at `source` (the view's address), answered
    // through `answer`: before this returns for inline commands and
    // refusals, later from the main thread for tasks.
    void receive(Result<BridgeCall> call, std::string_view source, AnswerTo answer);

    // A numbered call message; its answer goes to `answer` with the call's
    // number. False when the message has no number to answer (not JSON, no
    // non-negative integer "id"): nothing is answered then.
    bool receive_numbered(std::string_view message, std::string_view source, NumberedAnswerTo answer);

private:
    void invoke(BridgeCall call, AnswerTo answer);

    Host& m_host;
    std::string m_origin;
    std::span<Command const> m_extra_commands;
    FileDialog m_open_file_dialog;
};

}
