// The program's part inside the web view's own process. A large text result
// reaches it as a sealed memory file from the program's window; it copies
// the bytes into the page's memory and hands them to the bridge's script,
// which decodes them there. Tens of megabytes then cross between the
// processes as one file descriptor instead of messages, and the page's
// UTF-8 decoder makes the string at memory speed. It opens no path and reads
// nothing but what the window hands it.
//
// Built without the sanitizers: WebKit's process has no sanitizer runtime
// to load an instrumented library into.

#include "shell/gtk/handles.h"
#include "shell/gtk/result_channel.h"

#include <cerrno>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

using brokerly::shell::gtk::GObjectPtr;
using brokerly::shell::gtk::result_deliverer;
using brokerly::shell::gtk::result_message;

// The script context of the page's top document, kept on the page each
// time its window object is made anew.
constexpr char const* page_context_key = "brokerly-page-context";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    g_object_set_data_full(G_OBJECT(page), page_context_key, webkit_frame_get_js_context_for_script_world(frame, world), g_object_unref);
}

bool read_fully(int fd, char* into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t const got = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// A new Uint8Array of the page holding the memory file's bytes, or null.
// The page's memory cannot be lent from outside, so the bytes are copied
// once, straight from the file.
GObjectPtr<JSCValue> bytes_of(JSCContext* context, int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
        return nullptr;
    auto const size = static_cast<size_t>(info.st_size);
    GObjectPtr<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    if (!array || !jsc_value_is_typed_array(array.get()))
        return nullptr;
    gsize length = 0;
    auto* into = static_cast<char*>(jsc_value_typed_array_get_data(array.get(), &length));
    if (!into || length != size || !read_fully(fd, into, size))
        return nullptr;
    return array;
}

// Hands the bytes to the bridge's script under the name the window chose;
// answers whether the script took them.
bool deliver(WebKitWebPage* page, char const* name, int fd)
{
    auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), page_context_key));
    if (!context)
        return false;
    GObjectPtr<JSCValue> bytes = bytes_of(context, fd);
    if (!bytes) {
        jsc_context_clear_exception(context);
        return false;
    }
    GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
    GObjectPtr<JSCValue> deliverer(jsc_value_object_get_property(global.get(), result_deliverer));
    bool taken = false;
    if (jsc_value_is_function(deliverer.get())) {
        GObjectPtr<JSCValue> answer(jsc_value_function_call(deliverer.get(), G_TYPE_STRING, name, JSC_TYPE_VALUE, bytes.get(), G_TYPE_NONE));
        taken = !jsc_context_get_exception(context) && jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
    }
    jsc_context_clear_exception(context);
    return taken;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), result_message) != 0)
        return FALSE;
    bool taken = false;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) && fds && g_unix_fd_list_get_length(fds) == 1) {
        char const* name = nullptr;
        g_variant_get(parameters, "(&s)", &name);
        int const fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd >= 0) {
            taken = deliver(page, name, fd);
            ::close(fd);
        }
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(result_message, g_variant_new_boolean(taken)));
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
