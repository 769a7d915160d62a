/*
 * Carries a command's answer back to the page's script through WebKit's reply object. Short texts,
 * errors and handles are sent directly, while PendingReply gives a large text to LargeResults.
 * There a task writes it to a sealed memory file, and the main thread sends the descriptor to the
 * page's web process. If that side confirms, the reply holds only the name of the result;
 * otherwise the text itself goes into the reply. The tasks and callbacks hold a plain pointer to
 * LargeResults, which must outlive them.
 */
#include "shell/gtk/bridge_reply.h"

#include "platform/linux/unique_fd.h"
#include "shell/gtk/result_channel.h"
#include "shell/host.h"

#include <cerrno>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brokerly::shell::gtk {

namespace {

// A new memory file holding the bytes, sealed so that they can no longer
// change or shrink under a reader's mapping; not valid when it cannot be
// made.
platform::UniqueFd sealed_memory_file(std::string const& bytes)
{
    // Without MFD_ALLOW_SEALING the seals added below would be refused.
    platform::UniqueFd fd(::memfd_create("brokerly-result", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return fd;
    std::size_t written = 0;
    // One write may take only part of the bytes: if 6 of 10 are taken, the next call starts at
    // offset 6 with 4 left. An interrupted call is simply repeated.
    while (written < bytes.size()) {
        ssize_t const got = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return platform::UniqueFd();
        written += static_cast<std::size_t>(got);
    }
    // Sealing follows the last write, since the seals forbid further writing and growth.
    // F_SEAL_SEAL also fixes the set of seals itself.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return platform::UniqueFd();
    return fd;
}

// What munmap needs later, packed together because the free function of a GBytes receives a single
// pointer.
struct Mapping {
    void* data;
    std::size_t size;
};

// The whole content of a sealed memory file, mapped read-only; null when it
// cannot be mapped.
GBytesPtr map_sealed_file(int fd)
{
    struct stat info {};
    // An empty file is turned away too, as mmap refuses a length of zero.
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
        return nullptr;
    auto const size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return nullptr;
    return GBytesPtr(g_bytes_new_with_free_func(
        data, size, [](gpointer p) {
            auto* mapping = static_cast<Mapping*>(p);
            ::munmap(mapping->data, mapping->size);
            delete mapping;
        },
        new Mapping { data, size }));
}

}

// A large text result on its way to the page: its sealed memory file, or
// its text when none could be made.
struct LargeResults::Waiting {
    Waiting(std::string text, std::function<void(HandedOver)> done)
        : text(std::move(text))
        , done(std::move(done))
    {
    }
    // Emptied once the memory file holds the same bytes.
    std::string text;
    platform::UniqueFd file;
    // Called once for each text, on the main thread.
    std::function<void(HandedOver)> done;
};

// The data of one message under way, owned by its callback. It keeps the Waiting alive so that the
// text can still go into the reply if the page does not take it.
struct LargeResults::Sent {
    std::string name;
    std::shared_ptr<Waiting> waiting;
    LargeResults* self;
};

LargeResults::LargeResults(Host& host, std::function<WebKitWebView*()> view)
    : m_host(host)
    , m_view(std::move(view))
{
}

void LargeResults::hand_over(std::string text, std::function<void(HandedOver)> done)
{
    auto waiting = std::make_shared<Waiting>(std::move(text), std::move(done));
    m_host.run_task([this, waiting] {
        waiting->file = sealed_memory_file(waiting->text);
        // Swapping with an empty string gives the memory back, which clear() need not do, so a
        // large text is not held twice.
        if (waiting->file.valid())
            std::string().swap(waiting->text);
        m_host.post_to_main([this, waiting] { send(waiting); });
    });
}

void LargeResults::send(std::shared_ptr<Waiting> const& waiting)
{
    // Asked for only now, since the view may have gone while the task ran.
    WebKitWebView* view = m_view();
    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
    // The list keeps a duplicate of the descriptor, so the file stays open here for a later
    // fallback.
    if (!view || !waiting->file.valid() || g_unix_fd_list_append(fds.get(), waiting->file.get(), nullptr) < 0) {
        answer_in_reply(*waiting);
        return;
    }
    auto* sent = new Sent { std::to_string(++m_sent), waiting, this };
    // The variant and the message start with floating references that the calls receiving them
    // take over, so neither is released here.
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(result_message, g_variant_new("(s)", sent->name.c_str()), fds.get());
    webkit_web_view_send_message_to_page(view, message, nullptr, &LargeResults::on_handed_over, sent);
}

void LargeResults::answer_in_reply(Waiting& waiting)
{
    // The text was given up when the file was made, so it is read back through a mapping. If that
    // fails the bytes are null, and PendingReply answers with an error.
    GBytesPtr bytes = waiting.file.valid() ? map_sealed_file(waiting.file.get()) : GBytesPtr(g_bytes_new(waiting.text.data(), waiting.text.size()));
    waiting.done(HandedOver { std::nullopt, std::move(bytes) });
}

// The page's script holds the text once the extension says so; any other
// reply (none loaded, a page gone meanwhile) leaves the text to the reply.
void LargeResults::on_handed_over(GObject* view, GAsyncResult* result, gpointer data)
{
    // Owned from the start, so that each way out of the callback frees it.
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GErrorPtr error;
    GObjectPtr<WebKitUserMessage> reply(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, out(error)));
    bool taken = false;
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply.get());
        // The type is checked before the value is read, as g_variant_get_boolean accepts only a
        // boolean.
        taken = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(parameters);
    }
    if (!taken) {
        answer_in_reply(*sent->waiting);
        return;
    }
    ++sent->self->m_handed_over;
    sent->waiting->done(HandedOver { sent->name, nullptr });
}

// Takes its own references to the reply and the context, because the answer may come after the
// script message's handler has returned. The LargeResults is not owned and may be null; texts of
// any size are then sent directly.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, LargeResults* large)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(JSC_CONTEXT(g_object_ref(context)))
    , m_large(large)
{
}

void PendingReply::answer(BridgeAnswer answer)
{
    if (char const* member = answer_member(answer.form)) {
        send_object(member, answer.text);
        return;
    }
    if (m_large && answer.text.size() >= large_text_threshold) {
        // The shared pointer keeps this reply alive until the hand-over ends, so a PendingReply
        // must itself be held by a shared_ptr.
        m_large->hand_over(std::move(answer.text), [self = shared_from_this()](HandedOver handed) {
            if (handed.name)
                self->send_object(answer_member(BridgeAnswer::Form::Handle), *handed.name);
            else if (handed.bytes)
                self->send_text(std::move(handed.bytes));
            else
                self->send_object(answer_member(BridgeAnswer::Form::Error), lost_answer_text);
        });
        return;
    }
    // The bytes borrow the moved string's buffer instead of copying it, and the string is deleted
    // with the last reference to them.
    auto* owned = new std::string(std::move(answer.text));
    send_text(GBytesPtr(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned)));
}

// The text goes straight from the bytes into a script string, never through
// a JSON literal.
void PendingReply::send_text(GBytesPtr bytes)
{
    send(GObjectPtr<JSCValue>(jsc_value_new_string_from_bytes(m_context.get(), bytes.get())));
}

void PendingReply::send_object(char const* member, std::string const& text)
{
    GObjectPtr<JSCValue> object(jsc_value_new_object(m_context.get(), nullptr, nullptr));
    GObjectPtr<JSCValue> string(jsc_value_new_string(m_context.get(), text.c_str()));
    jsc_value_object_set_property(object.get(), member, string.get());
    send(std::move(object));
}

// Each route an answer takes ends here, and a WebKit reply takes one value, so answer() is to be
// called once.
void PendingReply::send(GObjectPtr<JSCValue> value)
{
    webkit_script_message_reply_return_value(m_reply.get(), value.get());
}

}
