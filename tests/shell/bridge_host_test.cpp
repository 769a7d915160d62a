/*
 * Drives the bridge between the page and the program's commands without a real window. A call
 * passes through the origin check, then to a command or the file dialog, and comes back as an
 * answer whose form tells text, JSON and error apart. The tests use two entrances: receive() takes
 * a call already read and answers through a callback, while receive_numbered() takes a JSON
 * message and hands the callback its number as well. Commands may answer during the call or later
 * as a task, so tests that may meet a task pump the host until the answer is there.
 */
#include "shell/bridge_host.h"
#include "shell/page_server.h"
#include "support/bridge_commands.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using brokerly::Result;
using brokerly::shell::Args;
using brokerly::shell::BridgeAnswer;
using brokerly::shell::BridgeCall;
using brokerly::shell::BridgeHost;
using brokerly::shell::Command;
using brokerly::shell::Host;
using brokerly::shell::RunsAs;
using brokerly::test::HeadlessHost;
using nlohmann::ordered_json;
using Form = BridgeAnswer::Form;

namespace {

// Lies under the origin that most bridges here are built with, so calls from it are accepted.
constexpr char const* page = "brokerly://app/index.html";

// The extras' commands, and one the program's own table shadows.
std::vector<Command> extra_commands()
{
    auto commands = brokerly::test::bridge_test_commands();
    // Answers with a string, while the program's own get_settings answers with an object. The form
    // of the answer therefore shows which of the two ran.
    commands.push_back({ "get_settings", RunsAs::Inline, {}, [](Args const&, Host&) -> Result<ordered_json> { return ordered_json("extra"); } });
    return commands;
}

// The arguments travel as JSON text, not as a parsed value, so a test can also pass text that does
// not parse. The body stays unset.
BridgeCall invoke(std::string name, std::string args)
{
    return { BridgeCall::Kind::Invoke, std::move(name), std::move(args) };
}

// Members are initialised in the order of declaration, and the bridge is built from the host and
// the commands, so it has to stay last.
struct Bridge {
    HeadlessHost host;
    std::vector<Command> commands = extra_commands();
    BridgeHost bridge { host, "brokerly://app", commands };

    // The answer to one call, waiting for a task's.
    std::optional<BridgeAnswer> answer(Result<BridgeCall> call, std::string_view source = page)
    {
        std::optional<BridgeAnswer> got;
        bridge.receive(std::move(call), source, [&](BridgeAnswer answer) { got = std::move(answer); });
        // An inline command has answered before this line and the condition already holds. A task
        // needs the host to be pumped; if none answers within ten seconds, the result is empty and
        // the caller's ASSERT reports it.
        host.pump_until([&] { return got.has_value(); }, std::chrono::seconds(10));
        return got;
    }
};

// Lets a failed comparison print a readable name instead of an enum value. A form without an
// answer member is the plain text one.
std::string form_name(Form form)
{
    char const* member = brokerly::shell::answer_member(form);
    return member ? member : "text";
}

}

TEST(BridgeCall, ReadsTheMembersOfItsMessage)
{
    struct Case {
        char const* name;
        std::map<std::string, std::string> members;
        std::optional<BridgeCall::Kind> kind;
    };
    // Only an invoke needs a name and arguments; the dialog is complete with its kind alone. Kinds
    // are compared exactly, so "INVOKE" is as unknown as "eval".
    Case const cases[] = {
        { "a command", { { "kind", "invoke" }, { "name", "get_settings" }, { "args", "{}" } }, BridgeCall::Kind::Invoke },
        { "the file dialog", { { "kind", "openFileDialog" } }, BridgeCall::Kind::OpenFileDialog },
        { "no kind", { { "name", "get_settings" }, { "args", "{}" } }, std::nullopt },
        { "another kind", { { "kind", "eval" }, { "name", "x" }, { "args", "{}" } }, std::nullopt },
        { "kind in capitals", { { "kind", "INVOKE" }, { "name", "x" }, { "args", "{}" } }, std::nullopt },
        { "no name", { { "kind", "invoke" }, { "args", "{}" } }, std::nullopt },
        { "no arguments", { { "kind", "invoke" }, { "name", "get_settings" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the message: read_call asks for members by name, and nullopt means that
        // the member is absent, which differs from an empty one.
        auto call = brokerly::shell::read_call([&](char const* name) -> std::optional<std::string> {
            auto it = c.members.find(name);
            return it == c.members.end() ? std::nullopt : std::optional(it->second);
        });
        // A case without a kind expects the refusal, and all of them share one message that does
        // not say which member was at fault.
        if (!c.kind) {
            EXPECT_ERROR(call, "the command bridge received a malformed call");
            continue;
        }
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->kind, *c.kind);
    }
}

TEST(BridgeHost, AnswersInTheFormOfTheResult)
{
    struct Case {
        char const* name;
        char const* command;
        char const* args;
        Form form;
        std::string text;
        // Only the beginning of the text is the bridge's own.
        bool whole { true };
    };
    // The echoed object goes in as z, a, t and comes back as a, t, z, sorted by name. In an error
    // each line-break character becomes one space, so "\r\n" leaves two spaces between "second"
    // and "third".
    Case const cases[] = {
        { "a string", "text", R"({"text":"é 𝄞 \"q\" \\ <b>\nline"})", Form::Text, "é 𝄞 \"q\" \\ <b>\nline" },
        { "an empty string", "text", R"({"text":""})", Form::Text, "" },
        { "an object, in its members' order", "echo", R"({"value":{"z":1,"a":[null,true],"t":"é"}})", Form::Json, R"({"a":[null,true],"t":"é","z":1})" },
        { "an error, on one line", "refuse", R"({"text":"first\nsecond\r\nthird"})", Form::Error, "first second  third" },
        { "a task's answer", "later", "{}", Form::Text, "from a task" },
        { "the program's command before the extras'", "get_settings", "{}", Form::Json, "{", false },
        { "an unknown command", "launch", "{}", Form::Error, "unknown command `launch`" },
        { "arguments refused", "text", "{}", Form::Error, "invalid argument `text` for command `text`: missing" },
        { "arguments not JSON", "text", "{", Form::Error, "invalid arguments for command `text`: ", false },
    };
    // Set up before any call, because get_settings runs for real here and should find a temporary
    // home.
    brokerly::test::TempHome home;
    Bridge bridge;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = bridge.answer(invoke(c.command, c.args));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(form_name(answer->form), form_name(c.form));
        // The settings object and the JSON parser's own wording may change without breaking these
        // cases, so only their beginning is compared.
        if (c.whole)
            EXPECT_EQ(answer->text, c.text);
        else
            EXPECT_EQ(answer->text.substr(0, c.text.size()), c.text);
    }
}

TEST(BridgeHost, TakesABodyBesideTheArguments)
{
    // The body is optional rather than a plain string, because an empty body is a valid one and no
    // body at all is an error.
    struct Case {
        char const* name;
        char const* command;
        char const* args;
        std::optional<std::string> body;
        Form form;
        std::string text;
    };
    // Quotes, a backslash, characters beyond ASCII and a final newline would show any escaping or
    // trimming on the way.
    std::string const body = "{\"a\":\"é 𝄞\\n\"}\n";
    // The command's `body` argument can come from either place, but from exactly one: neither
    // gives "missing", both give "given twice". A body does not excuse the other arguments, and a
    // command that takes none refuses it instead of dropping it.
    Case const cases[] = {
        { "beside", "posted", R"({"to":"/v1/upload"})", body, Form::Text, "/v1/upload: " + body },
        { "among them, as before", "posted", R"({"to":"/v1/upload","body":"b"})", std::nullopt, Form::Text, "/v1/upload: b" },
        { "an empty body", "posted", R"({"to":"/v1/upload"})", "", Form::Text, "/v1/upload: " },
        { "neither", "posted", R"({"to":"/v1/upload"})", std::nullopt, Form::Error, "invalid argument `body` for command `posted`: missing" },
        { "both", "posted", R"({"to":"/v1/upload","body":"b"})", body, Form::Error, "invalid argument `body` for command `posted`: given twice" },
        { "the other arguments still checked", "posted", "{}", body, Form::Error, "invalid argument `to` for command `posted`: missing" },
        { "a command without a body", "text", R"({"text":"t"})", body, Form::Error,
            "invalid arguments for command `text`: a body beside the arguments, which this command does not take" },
    };
    Bridge bridge;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeCall call = invoke(c.command, c.args);
        call.body = c.body;
        auto answer = bridge.answer(std::move(call));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(form_name(answer->form), form_name(c.form));
        EXPECT_EQ(answer->text, c.text);
    }

    // The numbered transport's message carries it as a member too.
    std::optional<std::string> sent;
    // The arguments are JSON text inside a JSON message, so their quotes are escaped once more by
    // dump(); the body is an ordinary string member next to them.
    ASSERT_TRUE(bridge.bridge.receive_numbered(
        ordered_json { { "kind", "invoke" }, { "id", 4 }, { "name", "posted" }, { "args", R"({"to":"/v1/upload"})" }, { "body", body } }.dump(), page,
        [&](std::uint64_t id, BridgeAnswer answer) { sent = brokerly::shell::numbered_answer_message(id, answer); }));
    bridge.host.pump_until([&] { return sent.has_value(); }, std::chrono::seconds(10));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(nlohmann::json::parse(*sent).at("answer"), "/v1/upload: " + body);
}

TEST(BridgeHost, RefusesCallsFromAnywhereButThePage)
{
    char const* const sources[] = { "", "brokerly://app", "brokerly://apps/index.html", "brokerly://app.example/index.html",
        "https://brokerly.app/index.html", "file:///index.html", "about:blank" };
    Bridge bridge;
    for (auto const* source : sources) {
        SCOPED_TRACE(source);
        auto answer = bridge.answer(invoke("text", R"({"text":"x"})"), source);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->form, Form::Error);
        EXPECT_EQ(answer->text, "the command bridge is not available here");
    }
    // A malformed call from elsewhere learns only that the bridge is not
    // there.
    auto answer = bridge.answer(brokerly::fail("the command bridge received a malformed call"), "https://example.com/");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, "the command bridge is not available here");
}

TEST(BridgeHost, AcceptsTheDevelopmentServersPage)
{
    HeadlessHost host;
    auto commands = extra_commands();
    // page_origin has to drop both trailing slashes, or the address of the page below would not
    // match.
    BridgeHost bridge(host, brokerly::shell::page_origin("http://localhost:1420//"), commands);
    std::optional<BridgeAnswer> got;
    bridge.receive(invoke("text", R"({"text":"x"})"), "http://localhost:1420/index.html", [&](BridgeAnswer a) { got = a; });
    // No pumping is needed, as `text` answers before receive() returns.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->form, Form::Text);
    // The bridge serves the one origin it was built with, so the packaged page is a stranger here.
    bridge.receive(invoke("text", R"({"text":"x"})"), "brokerly://app/index.html", [&](BridgeAnswer a) { got = a; });
    EXPECT_EQ(got->text, "the command bridge is not available here");
}

TEST(BridgeHost, OpensTheWindowsFileDialog)
{
    HeadlessHost host;
    int opened = 0;
    std::optional<ordered_json> choice;
    // A dialog that answers at once. It reads `choice` by reference, so the test can change the
    // outcome between calls; an empty choice stands for a dialog closed without a file.
    BridgeHost bridge(host, "brokerly://app", {}, [&](auto const&, brokerly::shell::Reply reply) {
        ++opened;
        reply(choice ? Result<ordered_json>(*choice) : Result<ordered_json>(ordered_json(nullptr)));
    });
    BridgeCall const dialog { BridgeCall::Kind::OpenFileDialog, {}, "{}" };
    std::optional<BridgeAnswer> got;
    bridge.receive(dialog, page, [&](BridgeAnswer a) { got = a; });
    ASSERT_TRUE(got.has_value());
    // A null is JSON while a chosen path is a string, so the form alone tells cancelling from
    // choosing.
    EXPECT_EQ(got->form, Form::Json);
    EXPECT_EQ(got->text, "null");
    choice = "/games/WTF/Brokerly.lua";
    bridge.receive(dialog, page, [&](BridgeAnswer a) { got = a; });
    EXPECT_EQ(got->form, Form::Text);
    EXPECT_EQ(got->text, "/games/WTF/Brokerly.lua");
    bridge.receive(dialog, "https://example.com/", [&](BridgeAnswer a) { got = a; });
    EXPECT_EQ(got->text, "the command bridge is not available here");
    // Three calls but two dialogs: the foreign page was turned away before anything opened.
    EXPECT_EQ(opened, 2);
}

TEST(BridgeHost, OpensTheFileDialogInTheFolderOfTheFormsPath)
{
    brokerly::test::TempHome home;
    // Keeps a value from the environment of the test run out of the path handling.
    brokerly::test::ScopedEnv no_prefix("WINEPREFIX", "");
    std::filesystem::create_directories(home.path() / "SavedVariables");
    HeadlessHost host;
    // Records the start folder of each dialog, in the order of the calls. An empty entry means
    // that the dialog was given no folder.
    std::vector<std::optional<std::filesystem::path>> starts;
    BridgeHost bridge(host, "brokerly://app", {}, [&](auto const& start, brokerly::shell::Reply reply) {
        starts.push_back(start);
        reply(ordered_json(nullptr));
    });
    // Only the folder exists, not the file. The dialog is still expected to start in the folder,
    // since the path may have been typed by hand.
    std::string const typed = (home.path() / "SavedVariables" / "Brokerly.lua").generic_string();
    // Older pages send no arguments, and a malformed path is no path: the
    // dialog opens all the same.
    for (std::string const& args : { ordered_json { { "path", typed } }.dump(), std::string("{}"), std::string(R"({"path":7})") })
        bridge.receive(BridgeCall { BridgeCall::Kind::OpenFileDialog, {}, args }, page, [](BridgeAnswer) {});
    // A message with nothing but its kind is a valid dialog call, so the missing arguments must
    // not stop it either.
    auto const read = brokerly::shell::read_call([&](char const* member) -> std::optional<std::string> {
        return std::string_view(member) == "kind" ? std::optional<std::string>("openFileDialog") : std::nullopt;
    });
    ASSERT_TRUE(read.has_value());
    bridge.receive(*read, page, [](BridgeAnswer) {});
    // Three calls from the loop and one from the message. The check must come before the indexing
    // below, which would otherwise read past the end.
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0], home.path() / "SavedVariables");
    EXPECT_EQ(starts[1], std::nullopt);
    EXPECT_EQ(starts[2], std::nullopt);
    EXPECT_EQ(starts[3], std::nullopt);
}

TEST(BridgeHost, AnswersNumberedCallsWithTheirNumbers)
{
    struct Case {
        char const* name;
        std::string message;
        char const* source;
        std::string answer;
    };
    // A text is sent as a bare string, JSON as text under "j" and an error under "e". The id
    // 18446744073709551615 is the largest 64-bit unsigned number and would lose digits if it
    // passed through a double. Refused and malformed calls still get an answer under their number,
    // so the page is not left waiting. The arguments must be JSON text; an object in their place
    // is malformed.
    Case const cases[] = {
        { "a string", R"({"kind":"invoke","id":1,"name":"text","args":"{\"text\":\"é\\n\\\"\"}"})", page, R"({"id":1,"answer":"é\n\""})" },
        { "an object", R"({"kind":"invoke","id":2,"name":"echo","args":"{\"value\":{\"a\":1}}"})", page, R"({"id":2,"answer":{"j":"{\"a\":1}"}})" },
        { "an error", R"({"kind":"invoke","id":3,"name":"refuse","args":"{\"text\":\"a\\nb\"}"})", page, R"({"id":3,"answer":{"e":"a b"}})" },
        { "a task", R"({"id":18446744073709551615,"kind":"invoke","name":"later","args":"{}"})", page, R"({"id":18446744073709551615,"answer":"from a task"})" },
        { "another page", R"({"kind":"invoke","id":5,"name":"text","args":"{\"text\":\"x\"}"})", "https://example.com/",
            R"({"id":5,"answer":{"e":"the command bridge is not available here"}})" },
        { "no name", R"({"kind":"invoke","id":6,"args":"{}"})", page, R"({"id":6,"answer":{"e":"the command bridge received a malformed call"}})" },
        { "arguments as an object", R"({"kind":"invoke","id":7,"name":"text","args":{"text":"x"}})", page,
            R"({"id":7,"answer":{"e":"the command bridge received a malformed call"}})" },
        { "no dialog in this window", R"({"kind":"openFileDialog","id":8})", page, R"({"id":8,"answer":{"j":"null"}})" },
    };
    Bridge bridge;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> sent;
        // True means that the message had a usable number and will be answered, even if the answer
        // is an error.
        ASSERT_TRUE(bridge.bridge.receive_numbered(c.message, c.source, [&](std::uint64_t id, BridgeAnswer answer) {
            sent = brokerly::shell::numbered_answer_message(id, answer);
        }));
        bridge.host.pump_until([&] { return sent.has_value(); }, std::chrono::seconds(10));
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(*sent, c.answer);
    }
}

TEST(BridgeHost, LeavesUnansweredWhatHasNoNumber)
{
    // No number can be read from these: the message is no object, or the id is absent, negative, a
    // fraction or a string. An id given twice is refused as well, since either value might be the
    // wrong one to answer.
    char const* const messages[] = { "", "not json", "[1]", R"({"kind":"invoke","name":"text","args":"{}"})",
        R"({"kind":"invoke","id":-1,"name":"text","args":"{}"})", R"({"kind":"invoke","id":1.5,"name":"text","args":"{}"})",
        R"({"kind":"invoke","id":"1","name":"text","args":"{}"})", R"({"id":1,"id":2,"kind":"invoke"})" };
    Bridge bridge;
    for (auto const* message : messages) {
        SCOPED_TRACE(message);
        bool answered = false;
        // The source is the accepted page, so the missing number is the only ground for refusal.
        EXPECT_FALSE(bridge.bridge.receive_numbered(message, page, [&](std::uint64_t, BridgeAnswer) { answered = true; }));
        EXPECT_FALSE(answered);
    }
}

TEST(BridgeHost, CarriesLargeTextsWhole)
{
    std::string text;
    // The running number makes each line different, so a lost, repeated or swapped piece would
    // show. The loop stops at the first length of 262144 bytes or more.
    for (int i = 0; text.size() < 256 * 1024; ++i)
        text += "é𝄞 \"line\" " + std::to_string(i) + "\n";
    Bridge bridge;
    ordered_json const args = { { "text", text } };
    std::optional<std::string> sent;
    ASSERT_TRUE(bridge.bridge.receive_numbered(ordered_json { { "kind", "invoke" }, { "id", 9 }, { "name", "text" }, { "args", args.dump() } }.dump(),
        page, [&](std::uint64_t id, BridgeAnswer answer) {
            EXPECT_EQ(answer.form, Form::Text);
            // Guards the test itself: if the threshold rose above this text, the case would no
            // longer cover large texts.
            EXPECT_GE(answer.text.size(), brokerly::shell::large_text_threshold);
            sent = brokerly::shell::numbered_answer_message(id, answer);
        }));
    ASSERT_TRUE(sent.has_value());
    auto const back = nlohmann::json::parse(*sent);
    EXPECT_EQ(back.at("id"), 9);
    // EXPECT_TRUE on a comparison keeps a failure from printing both long texts.
    EXPECT_TRUE(back.at("answer") == text);
}

TEST(BridgeMessages, WordEventsAndAnswers)
{
    using brokerly::shell::event_message;
    using brokerly::shell::event_payload_text;
    using brokerly::shell::numbered_answer_message;
    // The payload is turned into JSON text first and placed in the message as it is, while
    // event_message escapes the name itself, as the quote in x"y shows.
    EXPECT_EQ(event_message("scan-file-changed", *event_payload_text("/games/WTF/Brokerly.lua")),
        R"({"event":"scan-file-changed","payload":"/games/WTF/Brokerly.lua"})");
    EXPECT_EQ(event_message("upload-now-requested", *event_payload_text(nullptr)), R"({"event":"upload-now-requested","payload":null})");
    EXPECT_EQ(event_message("x\"y", *event_payload_text({ { "n", 1 }, { "t", "é" } })), R"({"event":"x\"y","payload":{"n":1,"t":"é"}})");
    // Bytes that are not UTF-8 are replaced, not a reason to drop the event
    // or the answer.
    EXPECT_EQ(*event_payload_text(std::string("a\xff")), "\"a\xef\xbf\xbd\"");
    // The byte 0xff becomes U+FFFD, which is EF BF BD in UTF-8; the `a` before it is kept.
    EXPECT_EQ(numbered_answer_message(4, { Form::Text, "a\xff" }), "{\"id\":4,\"answer\":\"a\xef\xbf\xbd\"}");
    // A handle is sent under "h" and as a string, even though it looks like a number.
    EXPECT_EQ(numbered_answer_message(5, { Form::Handle, "12" }), R"({"id":5,"answer":{"h":"12"}})");
}
