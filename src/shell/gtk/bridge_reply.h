#pragma once

// The bridge's answers on GTK: each call of the page is a WebKit script
// message whose reply is the answer, and a large text result goes to the
// page ahead of its answer through the web extension (web_extension.cpp),
// as one sealed memory file instead of a message of its size.

#include "shell/bridge_host.h"
#include "shell/gtk/handles.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace brokerly::shell {
class Host;
}

namespace brokerly::shell::gtk {

// What became of a large text result: the name under which the page's
// script holds it, or else its bytes to send in the reply.
struct HandedOver {
    std::optional<std::string> name;
    GBytesPtr bytes;
};

class LargeResults {
public:
    // `view` answers the window's web view, or null once it is gone.
    LargeResults(Host& host, std::function<WebKitWebView*()> view);

    // Hands the text to the page under a new name; `done` runs on the main
    // thread. Writing tens of megabytes into the memory file is left to a
    // worker, so that the window's loop goes on meanwhile.
    void hand_over(std::string text, std::function<void(HandedOver)> done);

    // How many texts the page's script took this way.
    std::size_t handed_over() const { return m_handed_over; }

private:
    struct Waiting;
    struct Sent;
    void send(std::shared_ptr<Waiting> const& waiting);
    static void answer_in_reply(Waiting& waiting);
    static void on_handed_over(GObject* view, GAsyncResult* result, gpointer data);

    Host& m_host;
    std::function<WebKitWebView*()> m_view;
    unsigned long m_sent { 0 };
    std::size_t m_handed_over { 0 };
};

// One call of the page waiting for its answer. Holds the WebKit reply and
// the script context that answers are made in; only touched on the main
// thread.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    // Large text answers go through `large` when given; it must outlive
    // the reply.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, LargeResults* large);

    void answer(BridgeAnswer answer);

private:
    void send_text(GBytesPtr bytes);
    void send_object(char const* member, std::string const& text);
    void send(GObjectPtr<JSCValue> value);

    Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> m_reply;
    GObjectPtr<JSCContext> m_context;
    LargeResults* m_large;
};

}
