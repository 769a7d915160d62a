// The program's part inside the web view's own process. A large text result
// reaches it as a sealed memory file from the program's window; it copies
// the bytes into the page's memory, in arrays of a few megabytes, and hands
// them to the bridge's script, which answers the call with them. Tens of megabytes then cross between the
// processes as one file descriptor instead of messages. The copy runs a few
// megabytes per turn of the process's main loop, so the page's own work goes
// on between them: filling 64 MiB of fresh memory at once holds the page for
// a fifth of a second. It opens no path and reads nothing but what the
// window hands it.
//
// Built without the sanitizers: WebKit's process has no sanitizer runtime
// to load an instrumented library into.

#include "platform/linux/huge_pages.h"
#include "platform/linux/unique_fd.h"
#include "shell/gtk/handles.h"
#include "shell/gtk/result_channel.h"

#include <JavaScriptCore/JSBase.h>
#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

using brokerly::platform::UniqueFd;
using brokerly::shell::gtk::GObjectPtr;
using brokerly::shell::gtk::GText;
using brokerly::shell::gtk::result_deliverer;
using brokerly::shell::gtk::result_message;

// The script context of the page's top document, kept on the page each
// time its window object is made anew.
constexpr char const* page_context_key = "brokerly-page-context";
// A function of the page that has the script engine collect: the page
// calls it when an upload cycle or a refresh has let go of a file's tree.
// Left alone, the engine may keep a cycle's garbage (some hundred megabytes
// for a large file) until the next cycle allocates again, and collect it
// then, in the middle of handing the next file over.
constexpr char const* memory_releaser = "__brokerlyReleaseMemory";

using Collector = void (*)(JSContextRef);

// The engine's full collection, done at once, where the library exports it
// (an entry point of JavaScriptCore's C interface that its public headers
// leave out); else the public call, which only asks for a collection soon.
Collector full_collector()
{
    static Collector const found = [] {
        void* symbol = ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return symbol ? reinterpret_cast<Collector>(symbol) : &JSGarbageCollect;
    }();
    return found;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto* context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_object_set_data_full(G_OBJECT(page), page_context_key, context, g_object_unref);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GObjectPtr<JSCValue> release(jsc_value_new_function(context, memory_releaser,
        G_CALLBACK(+[](gpointer global) { full_collector()(static_cast<JSContextRef>(global)); }), global, nullptr, G_TYPE_NONE, 0));
    jsc_context_set_value(context, memory_releaser, release.get());
}

// Bytes copied in one turn of the main loop: about fifteen milliseconds even
// where every page of the new memory faults in.
constexpr size_t copy_slice = size_t { 4 } << 20;

// Reads `size` bytes at `offset` of the file into `into`; false on a short
// read or an error.
bool read_at(int fd, char* into, size_t size, size_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t const got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// One result on its way into the page: the window's message, answered once
// the bytes are all in the page's arrays and the script has them.
struct Transfer {
    GObjectPtr<WebKitUserMessage> message;
    GObjectPtr<JSCContext> context;
    // An array of Uint8Arrays of a slice each, in order.
    GObjectPtr<JSCValue> chunks;
    GText name;
    UniqueFd fd;
    size_t size = 0;
    size_t copied = 0;
    unsigned count = 0;
};

void reply(WebKitUserMessage* message, bool taken)
{
    webkit_user_message_send_reply(message, webkit_user_message_new(result_message, g_variant_new_boolean(taken)));
}

// Hands the bytes to the bridge's script under the name the window chose;
// answers whether the script took them.
bool deliver(Transfer& transfer)
{
    JSCContext* context = transfer.context.get();
    GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
    GObjectPtr<JSCValue> deliverer(jsc_value_object_get_property(global.get(), result_deliverer));
    bool taken = false;
    if (jsc_value_is_function(deliverer.get())) {
        GObjectPtr<JSCValue> answer(
            jsc_value_function_call(deliverer.get(), G_TYPE_STRING, transfer.name.get(), JSC_TYPE_VALUE, transfer.chunks.get(), G_TYPE_NONE));
        taken = !jsc_context_get_exception(context) && jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
    }
    jsc_context_clear_exception(context);
    return taken;
}

// Copies the next slice into an array of its own; once all is copied, or the
// copy fails, hands the arrays over and answers the window. One array of the
// whole size would be zeroed in one go when made, every page of it faulting
// in: a quarter of a second for 64 MiB.
gboolean copy_next_slice(gpointer data)
{
    auto& transfer = *static_cast<Transfer*>(data);
    JSCContext* context = transfer.context.get();
    size_t const slice = std::min(copy_slice, transfer.size - transfer.copied);
    GObjectPtr<JSCValue> chunk(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, slice));
    gsize length = 0;
    auto* into = chunk && jsc_value_is_typed_array(chunk.get()) ? static_cast<char*>(jsc_value_typed_array_get_data(chunk.get(), &length)) : nullptr;
    // A new array's memory is only reserved, and the copy into it faulted it
    // in a 4 KiB page at a time: 8 of the 9 ms of a slice on a virtual
    // machine, some 200 ms for 64 MiB.
    if (into && length == slice)
        brokerly::platform::prefer_huge_pages(into, slice);
    bool const ok = into && length == slice && read_at(transfer.fd.get(), into, slice, transfer.copied);
    jsc_context_clear_exception(context);
    if (ok) {
        jsc_value_object_set_property_at_index(transfer.chunks.get(), transfer.count++, chunk.get());
        transfer.copied += slice;
        if (transfer.copied < transfer.size)
            return G_SOURCE_CONTINUE;
    }
    reply(transfer.message.get(), ok && deliver(transfer));
    return G_SOURCE_REMOVE;
}

// Starts the copy of a memory file into the page; false when there is no
// page script.
bool start_transfer(WebKitWebPage* page, WebKitUserMessage* message, char const* name, UniqueFd fd)
{
    auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), page_context_key));
    struct stat info {};
    if (!context || ::fstat(fd.get(), &info) != 0 || info.st_size <= 0)
        return false;
    auto transfer = std::make_unique<Transfer>();
    transfer->size = static_cast<size_t>(info.st_size);
    transfer->chunks.reset(jsc_value_new_array(context, G_TYPE_NONE));
    if (!transfer->chunks || !jsc_value_is_array(transfer->chunks.get())) {
        jsc_context_clear_exception(context);
        return false;
    }
    transfer->message.reset(WEBKIT_USER_MESSAGE(g_object_ref(message)));
    transfer->context.reset(JSC_CONTEXT(g_object_ref(context)));
    transfer->name.reset(g_strdup(name));
    transfer->fd = std::move(fd);
    // Below the default priority: the page's timers and input come first.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, copy_next_slice, transfer.release(),
        [](gpointer data) { delete static_cast<Transfer*>(data); });
    return true;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), result_message) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    bool started = false;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) && fds && g_unix_fd_list_get_length(fds) == 1) {
        char const* name = nullptr;
        g_variant_get(parameters, "(&s)", &name);
        UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
        if (fd.valid())
            started = start_transfer(page, message, name, std::move(fd));
    }
    if (!started)
        reply(message, false);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
