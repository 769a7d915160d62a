#include "shell/gtk/window.h"

#include "shell/gtk/context_menu.h"
#include "shell/gtk/result_channel.h"

#include "core/handle.h"
#include "core/identity.h"
#include "gamefiles/scan_watcher.h"
#include "platform/linux/unique_fd.h"
#include "shell/app_state.h"
#include "shell/desktop_commands.h"
#include "shell/dispatch.h"
#include "shell/gtk/desktop_gtk.h"
#include "shell/host.h"
#include "shell/page_files.h"
#include "shell/start_options.h"
#include "shell/task_runner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

namespace brokerly::shell::gtk {

namespace {

using nlohmann::ordered_json;

constexpr char const* failure_prefix = "error while running Brokerly sync: ";
constexpr char const* scheme = "brokerly";
constexpr char const* bridge_handler = "brokerly";
constexpr char const* probe_handler = "brokerlyProbe";
constexpr char const* lost_answer_text = "the answer of the command was lost on its way to the page";
// The browser name a WebDriver session asks for to drive this program.
constexpr char const* automation_name = "brokerly-sync";

// A task still waiting on the network when the window closes gets this long
// to finish before the process ends without it.
constexpr auto exit_grace = std::chrono::milliseconds(500);

// The page's side of the transport, installed before any page script runs.
// It gives the page `window.__brokerly` (see ui/src/bridge.ts), the
// program's build constants as `window.__brokerlyProgram`, and the entry
// points through which events and large results arrive. A string answer is a
// string result; an object carries the JSON text of any other result (j),
// the error text (e), or the name under which a large text result was
// already handed to `__brokerlyResult` (h).
constexpr char const* bridge_shim = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.brokerly;
  const post = (message) => handler.postMessage(message);
  const lost = "the answer of the command was lost on its way to the page";
  const notUtf8 = "stream did not contain valid UTF-8";
  const arrived = new Map();
  const slice = 1 << 22;
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Texts are handed over exactly: a leading byte-order mark stays, and
  // bytes that are not UTF-8 are refused rather than replaced. A large text
  // is decoded a slice at a time, letting the page's other work run every
  // 40 ms or so, since decoding 64 MiB at once holds the window for a
  // quarter of a second.
  const decode = async (bytes) => {
    const decoder = new TextDecoder("utf-8", { ignoreBOM: true, fatal: true });
    const parts = [];
    let since = performance.now();
    for (let at = 0; at < bytes.length; at += slice) {
      parts.push(decoder.decode(bytes.subarray(at, at + slice), { stream: true }));
      if (performance.now() - since > 40) {
        await pause();
        since = performance.now();
      }
    }
    parts.push(decoder.decode());
    return parts.join("");
  };
  const take = async (name) => {
    const bytes = arrived.get(name);
    if (!(bytes instanceof Uint8Array)) throw lost;
    arrived.delete(name);
    try {
      return await decode(bytes);
    } catch {
      throw notUtf8;
    }
  };
  const unwrap = (answer) => {
    if (typeof answer === "string") return answer;
    if (typeof answer.e === "string") throw answer.e;
    if (typeof answer.h === "string") return take(answer.h);
    return JSON.parse(answer.j);
  };
  Object.defineProperty(window, "__brokerlyResult", {
    value: (name, bytes) => {
      if (!(bytes instanceof Uint8Array)) return false;
      arrived.set(String(name), bytes);
      return true;
    },
  });
  const listeners = new Map();
  let nextId = 1;
  Object.defineProperty(window, "__brokerly", {
    value: Object.freeze({
      invoke: (name, args) => post({ kind: "invoke", name: String(name), args: String(args) }).then(unwrap),
      openFileDialog: () => post({ kind: "openFileDialog" }).then(unwrap),
      listen(event, fn) {
        const id = nextId++;
        listeners.set(id, { event: String(event), fn });
        return id;
      },
      unlisten(id) {
        listeners.delete(id);
      },
    }),
  });
  Object.defineProperty(window, "__brokerlyEmit", {
    value: (event, payloadText) => {
      const payload = JSON.parse(payloadText);
      for (const listener of Array.from(listeners.values())) {
        if (listener.event !== event) continue;
        try {
          listener.fn(payload);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    },
  });
})();
)JS";

// How this run of the window behaves: the program's own start options, and
// in test builds whether WebKitWebDriver may drive the view.
struct WindowOptions {
    StartOptions start;
    // The web view may be driven from outside by WebKitWebDriver.
    bool automation { false };
};

// Takes the test builds' "--automation" out of the arguments before the
// program's own options are read, so the program itself never knows it.
bool take_automation_option([[maybe_unused]] int& argc, [[maybe_unused]] char** argv)
{
    bool found = false;
#ifdef BROKERLY_AUTOMATION
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation")
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
#endif
    return found;
}

template<typename T>
using GObjectPtr = Handle<T, g_object_unref>;
using GCharPtr = Handle<char, g_free>;

// The constants the page shows in its texts, so that a test build pointed at
// another site names that site and the version is written in one place.
std::string program_constants_script()
{
    ordered_json constants = {
        { "version", identity::version },
        { "siteHost", identity::SITE_HOST },
        { "siteUrl", identity::SITE_URL },
        { "defaultApiUrl", identity::DEFAULT_API_URL },
        { "os", "linux" },
    };
    return "Object.defineProperty(window, \"__brokerlyProgram\", { value: Object.freeze(" + constants.dump() + ") });";
}

// Where the page comes from: the app's own scheme, or a development server.
std::string page_origin()
{
#ifdef BROKERLY_DEV_SERVER
    std::string origin = BROKERLY_DEV_SERVER;
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
#else
    return std::string(scheme) + "://app";
#endif
}

// The folder of the program's web extension, found from the program's own
// place: the build puts it where installing does, relative to the
// executable, so one rule finds it in both.
std::optional<std::string> web_extension_folder()
{
    GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
    if (!executable)
        return std::nullopt;
    GCharPtr program_folder(g_path_get_dirname(executable.get()));
    GCharPtr folder(g_build_filename(program_folder.get(), BROKERLY_WEB_EXTENSION_FOLDER, nullptr));
    GCharPtr canonical(g_canonicalize_filename(folder.get(), nullptr));
    return std::string(canonical.get());
}

bool is_own_uri(char const* uri, std::string const& origin)
{
    if (!uri)
        return false;
    std::string_view const text(uri);
    return text.size() > origin.size() && text.substr(0, origin.size()) == origin && text[origin.size()] == '/';
}

// Error texts cross the bridge as one line.
std::string one_line(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

char const* content_type_of(std::string_view path)
{
    auto ends_with = [&](std::string_view suffix) { return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix; };
    if (ends_with(".html"))
        return "text/html; charset=utf-8";
    if (ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (ends_with(".css"))
        return "text/css; charset=utf-8";
    if (ends_with(".lua") || ends_with(".txt"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Hands a large text result to the page through the web view's own process
// (see web_extension.cpp): the bytes go over as one sealed memory file, so
// nothing of their size crosses as a message, and the page decodes them
// with its own UTF-8 decoder, several times faster than a script string
// made and sent here. Without the extension the same text goes in the
// reply, only slower.
// What became of a large text result: the name under which the page's
// script holds it, or else its bytes (owned) to send in the reply.
struct HandedOver {
    std::optional<std::string> name;
    GBytes* bytes { nullptr };
};

class ResultChannel {
public:
    // Smaller texts cost less as a reply than a memory file and a second
    // message.
    static constexpr std::size_t threshold = 64 * 1024;

    virtual ~ResultChannel() = default;
    // Hands the text to the page under a new name; done runs on the main
    // thread.
    virtual void hand_over(std::string text, std::function<void(HandedOver)> done) = 0;
};

// A new memory file holding the bytes, sealed so that they can no longer
// change or shrink under a reader's mapping; not valid when it cannot be
// made.
platform::UniqueFd sealed_memory_file(std::string const& bytes)
{
    platform::UniqueFd fd(::memfd_create("brokerly-result", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid())
        return fd;
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t const got = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return platform::UniqueFd();
        written += static_cast<std::size_t>(got);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return platform::UniqueFd();
    return fd;
}

struct Mapping {
    void* data;
    std::size_t size;
};

// The whole content of a sealed memory file, mapped read-only; null when it
// cannot be mapped.
GBytes* map_sealed_file(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
        return nullptr;
    auto const size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return nullptr;
    return g_bytes_new_with_free_func(
        data, size, [](gpointer p) {
            auto* mapping = static_cast<Mapping*>(p);
            ::munmap(mapping->data, mapping->size);
            delete mapping;
        },
        new Mapping { data, size });
}

// One call of the page waiting for its answer. Owns its references to the
// WebKit reply and to the script context that answers are made in; only
// touched on the main thread.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, ResultChannel* channel)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
        , m_channel(channel)
    {
    }
    ~PendingReply()
    {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void answer(Result<ordered_json> result)
    {
        if (!result) {
            send_object("e", one_line(std::move(result.error())));
            return;
        }
        if (!result->is_string()) {
            send_object("j", result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
        auto& text = result->get_ref<std::string&>();
        if (m_channel && text.size() >= ResultChannel::threshold) {
            hand_over(std::move(text));
            return;
        }
        auto* owned = new std::string(std::move(text));
        send_text(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    }

private:
    void hand_over(std::string text)
    {
        m_channel->hand_over(std::move(text), [self = shared_from_this()](HandedOver handed) {
            if (handed.name)
                self->send_object("h", *handed.name);
            else if (handed.bytes)
                self->send_text(handed.bytes);
            else
                self->send_object("e", lost_answer_text);
        });
    }

    // The text goes straight from the bytes into a script string, never
    // through a JSON literal.
    void send_text(GBytes* bytes)
    {
        JSCValue* value = jsc_value_new_string_from_bytes(m_context, bytes);
        g_bytes_unref(bytes);
        send(value);
    }

    void send_object(char const* member, std::string const& text)
    {
        JSCValue* object = jsc_value_new_object(m_context, nullptr, nullptr);
        JSCValue* string = jsc_value_new_string(m_context, text.c_str());
        jsc_value_object_set_property(object, member, string);
        g_object_unref(string);
        send(object);
    }

    void send(JSCValue* value)
    {
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    ResultChannel* m_channel;
};

using ReplyPtr = std::shared_ptr<PendingReply>;

std::optional<std::string> string_member(JSCValue* object, char const* name)
{
    if (!jsc_value_object_has_property(object, name))
        return std::nullopt;
    GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(member.get()))
        return std::nullopt;
    GCharPtr text(jsc_value_to_string(member.get()));
    return std::string(text.get());
}

// The window's native state: everything GTK and WebKit, plus the shell
// facilities commands reach through Host. Lives on the stack of run_window
// for the life of the event loop.
class Native final : public Host, public WindowControl, public ResultChannel {
public:
    Native(AppState& state, WindowExtras const* extras, WindowOptions options)
        : m_state(state)
        , m_extras(extras)
        , m_options(options)
        , m_origin(page_origin())
        , m_closed(std::make_shared<std::atomic<bool>>(false))
    {
    }

    // Host
    void post_to_main(std::function<void()> fn) override
    {
        struct Posted {
            std::function<void()> fn;
            std::shared_ptr<std::atomic<bool>> closed;
        };
        auto* posted = new Posted { std::move(fn), m_closed };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Posted*>(data);
                if (!p->closed->load())
                    p->fn();
                return G_SOURCE_REMOVE;
            },
            posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    }

    void run_task(std::function<void()> fn) override { m_tasks.run(std::move(fn)); }
    AppState& state() override { return m_state; }
    bool notify_out_of_sight(std::string_view text) override { return m_desktop && m_desktop->notify_out_of_sight(text); }

    void emit(std::string_view event, nlohmann::json const& payload) override
    {
        std::string payload_text;
        try {
            payload_text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (std::exception const&) {
            return;
        }
        post_to_main([this, event = std::string(event), payload_text = std::move(payload_text)] { deliver_event(event, payload_text); });
    }

    // WindowControl
    void close() override
    {
        if (m_window)
            gtk_window_close(GTK_WINDOW(m_window));
    }
    Host& host() override { return *this; }

    bool save_snapshot(std::string const& path) override
    {
        GdkWindow* window = m_window ? gtk_widget_get_window(m_window) : nullptr;
        if (!window)
            return false;
        GObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
        return pixels && gdk_pixbuf_save(pixels.get(), path.c_str(), "png", nullptr, nullptr);
    }

    TaskRunner& tasks() { return m_tasks; }

    // ResultChannel
    void hand_over(std::string text, std::function<void(HandedOver)> done) override
    {
        // Writing tens of megabytes into the memory file is left to a worker,
        // so that the window's loop goes on meanwhile.
        auto waiting = std::make_shared<WaitingResult>(std::move(text), std::move(done));
        run_task([this, waiting] {
            waiting->file = sealed_memory_file(waiting->text);
            if (waiting->file.valid())
                std::string().swap(waiting->text);
            post_to_main([this, waiting] { send_result(waiting); });
        });
    }

    std::size_t results_handed_over() const override { return m_results_handed_over; }

    std::optional<std::string> const& failure() const { return m_failure; }

    // After the event loop: nothing posted from now on runs.
    void shut() { m_closed->store(true); }

    void build(GtkApplication* application)
    {
        m_application = application;
        GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identity::app_id, "webview", nullptr));
        GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identity::app_id, "webview", nullptr));
        GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
            "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
        m_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (auto folder = web_extension_folder())
            webkit_web_context_set_web_extensions_directory(m_context.get(), folder->c_str());
        webkit_web_context_register_uri_scheme(m_context.get(), scheme, &Native::on_scheme_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_context.get()), scheme);
        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
            g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(&Native::on_automation_started), this);
        }

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        g_signal_connect(content.get(), "script-message-with-reply-received::brokerly", G_CALLBACK(&Native::on_bridge_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_handler, nullptr);
        add_script(content.get(), bridge_shim, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
        add_script(content.get(), program_constants_script().c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
        if (m_extras && !m_extras->user_script.empty()) {
            g_signal_connect(content.get(), "script-message-received::brokerlyProbe", G_CALLBACK(&Native::on_probe_message), this);
            webkit_user_content_manager_register_script_message_handler(content.get(), probe_handler);
            add_script(content.get(), m_extras->user_script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
        }

        GObjectPtr<WebKitSettings> settings(webkit_settings_new());
        g_object_set(settings.get(),
            "javascript-can-open-windows-automatically", FALSE,
            "allow-file-access-from-file-urls", FALSE,
            "allow-universal-access-from-file-urls", FALSE,
            "enable-back-forward-navigation-gestures", FALSE,
            "enable-page-cache", FALSE,
#ifdef BROKERLY_DEVTOOLS
            "enable-developer-extras", TRUE,
#else
            "enable-developer-extras", FALSE,
#endif
            nullptr);

        m_window = gtk_application_window_new(application);
        gtk_window_set_title(GTK_WINDOW(m_window), identity::window_title);
        gtk_window_set_default_size(GTK_WINDOW(m_window), identity::window_width, identity::window_height);
        gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
        g_signal_connect(m_window, "destroy", G_CALLBACK(&Native::on_window_destroyed), this);

        m_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "web-context", m_context.get(),
            "user-content-manager", content.get(),
            "settings", settings.get(),
            "is-controlled-by-automation", m_options.automation ? TRUE : FALSE,
            nullptr));
        // The minimum inner size is the web view's.
        gtk_widget_set_size_request(m_view, identity::window_min_width, identity::window_min_height);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Native::on_decide_policy), this);
        g_signal_connect(m_view, "create", G_CALLBACK(&Native::on_create), nullptr);
        g_signal_connect(m_view, "permission-request", G_CALLBACK(&Native::on_permission_request), nullptr);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(&Native::on_load_changed), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&Native::on_web_process_terminated), this);
        if (m_options.automation)
            g_signal_connect(m_view, "close", G_CALLBACK(&Native::on_view_close), this);
#if !defined(BROKERLY_DEVTOOLS) && !defined(BROKERLY_DEV_SERVER)
        g_signal_connect(m_view, "context-menu", G_CALLBACK(&Native::on_context_menu), nullptr);
#endif
        gtk_container_add(GTK_CONTAINER(m_window), m_view);

        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), (m_origin + "/index.html").c_str());
        attach_desktop();
        m_desktop->show_at_start();
        gtk_widget_grab_focus(m_view);
    }

    // Ends the program as closing the window does when there is no tray.
    void quit()
    {
        if (m_window)
            gtk_widget_destroy(m_window);
    }

    // Every activation after the first is a second start of the program
    // (or a click on one of its notifications): bring the window forward.
    void activate(GtkApplication* application)
    {
        if (!m_window) {
            build(application);
            return;
        }
        if (m_desktop)
            m_desktop->present();
        if (m_extras && m_extras->on_presented)
            m_extras->on_presented(*this);
    }

private:
    // The tray, notifications and the close button's meaning.
    void attach_desktop()
    {
        DesktopPresence::Actions actions;
        actions.upload_now = [this] { emit(upload_now_event, nullptr); };
        actions.quit = [this] { quit(); };
        m_desktop = std::make_unique<DesktopPresence>(m_application, GTK_WINDOW(m_window), m_options.start, std::move(actions));
    }

    static void add_script(WebKitUserContentManager* content, char const* source, WebKitUserScriptInjectionTime when)
    {
        WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    void fail_start(std::string cause)
    {
        if (!m_failure)
            m_failure = std::move(cause);
        if (m_window)
            gtk_widget_destroy(m_window);
    }

    std::optional<std::string_view> find_file(std::string_view path) const
    {
        for (auto const& file : page::page_files()) {
            if (file.path == path)
                return file.bytes;
        }
        if (m_extras) {
            for (auto const& file : m_extras->files) {
                if (file.path == path)
                    return file.bytes;
            }
        }
        return std::nullopt;
    }

    // Serves the page's files from memory, each with the content security
    // policy.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        std::string_view const uri(webkit_uri_scheme_request_get_uri(request));
        std::string const own = std::string(scheme) + "://app/";
        GBytes* bytes = nullptr;
        std::string path;
        if (uri.substr(0, own.size()) == own) {
            char const* raw_path = webkit_uri_scheme_request_get_path(request);
            path = raw_path && *raw_path == '/' ? raw_path + 1 : "";
            if (path.empty())
                path = "index.html";
            if (auto file = self->find_file(path))
                bytes = g_bytes_new_static(file->data(), file->size());
            if (self->m_extras && self->m_extras->on_file_served)
                self->m_extras->on_file_served(path);
        }
        if (!bytes) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto const size = static_cast<gint64>(g_bytes_get_size(bytes));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        char const* content_type = content_type_of(path);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type);
        // These headers replace the response's own, the content type included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_set_content_type(headers, content_type, nullptr);
        soup_message_headers_append(headers, "Content-Security-Policy", identity::content_security_policy);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), self);
        // Only the page itself may call the core.
        if (!self->m_view || !is_own_uri(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->m_view)), self->m_origin)) {
            pending->answer(fail("the command bridge is not available here"));
            return TRUE;
        }
        if (!jsc_value_is_object(message)) {
            pending->answer(fail("the command bridge received a malformed call"));
            return TRUE;
        }
        auto const kind = string_member(message, "kind");
        if (kind == "invoke") {
            auto const name = string_member(message, "name");
            auto const args = string_member(message, "args");
            if (!name || !args) {
                pending->answer(fail("the command bridge received a malformed call"));
                return TRUE;
            }
            self->invoke(*name, *args, pending);
        } else if (kind == "openFileDialog") {
            self->open_file_dialog(pending);
        } else {
            pending->answer(fail("the command bridge received a malformed call"));
        }
        return TRUE;
    }

    void invoke(std::string const& name, std::string const& args, ReplyPtr const& pending)
    {
        Reply reply = [pending](Result<ordered_json> result) { pending->answer(std::move(result)); };
        if (m_extras && !m_extras->commands.empty() && !find_command(name)) {
            dispatch_text(*this, m_extras->commands, name, args, std::move(reply));
            return;
        }
        dispatch_text(*this, name, args, std::move(reply));
    }

    // The open-file dialog of "Browse": one file, answered as its path, or
    // null when cancelled.
    void open_file_dialog(ReplyPtr const& pending)
    {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Select Brokerly.lua", GTK_WINDOW(m_window),
            GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "SavedVariables");
        gtk_file_filter_add_pattern(filter, "*.lua");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(&Native::on_file_dialog_response), new ReplyPtr(pending),
            [](gpointer data, GClosure*) { delete static_cast<ReplyPtr*>(data); }, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data)
    {
        auto const& pending = *static_cast<ReplyPtr*>(data);
        ordered_json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (path)
                answer = std::string(path.get());
        }
        pending->answer(std::move(answer));
        g_object_unref(dialog);
    }

    static void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        JSCValue* message = webkit_javascript_result_get_js_value(result);
        if (!self->m_extras || !self->m_extras->on_probe_message || !jsc_value_is_string(message))
            return;
        GCharPtr text(jsc_value_to_string(message));
        self->m_extras->on_probe_message(text.get(), *self);
    }

    // A large text result on its way to the page: its sealed memory file,
    // or its text when none could be made.
    struct WaitingResult {
        WaitingResult(std::string text, std::function<void(HandedOver)> done)
            : text(std::move(text))
            , done(std::move(done))
        {
        }
        std::string text;
        platform::UniqueFd file;
        std::function<void(HandedOver)> done;
    };

    struct SentResult {
        std::string name;
        std::shared_ptr<WaitingResult> waiting;
        Native* self;
    };

    void send_result(std::shared_ptr<WaitingResult> const& waiting)
    {
        GUnixFDList* fds = g_unix_fd_list_new();
        if (!m_view || !waiting->file.valid() || g_unix_fd_list_append(fds, waiting->file.get(), nullptr) < 0) {
            g_object_unref(fds);
            answer_in_reply(*waiting);
            return;
        }
        auto* sent = new SentResult { std::to_string(++m_results_sent), waiting, this };
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(result_message, g_variant_new("(s)", sent->name.c_str()), fds);
        g_object_unref(fds);
        webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(m_view), message, nullptr, &Native::on_result_handed_over, sent);
    }

    static void answer_in_reply(WaitingResult& waiting)
    {
        GBytes* bytes = waiting.file.valid() ? map_sealed_file(waiting.file.get()) : g_bytes_new(waiting.text.data(), waiting.text.size());
        waiting.done(HandedOver { std::nullopt, bytes });
    }

    // The page's script holds the text once the extension says so; any
    // other reply (none loaded, a page gone meanwhile) leaves the text to the
    // reply.
    static void on_result_handed_over(GObject* view, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<SentResult> sent(static_cast<SentResult*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        bool taken = false;
        if (reply) {
            GVariant* parameters = webkit_user_message_get_parameters(reply);
            taken = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(parameters);
            g_object_unref(reply);
        }
        if (error)
            g_error_free(error);
        if (!taken) {
            answer_in_reply(*sent->waiting);
            return;
        }
        ++sent->self->m_results_handed_over;
        sent->waiting->done(HandedOver { sent->name, nullptr });
    }

    void deliver_event(std::string const& event, std::string const& payload_text)
    {
        if (!m_view || !m_loaded)
            return;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "event", "s", event.c_str());
        g_variant_dict_insert(&arguments, "payload", "s", payload_text.c_str());
        webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(m_view),
            "if (window.__brokerlyEmit) window.__brokerlyEmit(event, payload);", -1,
            g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The view shows the page and nothing else: no other address, no new
    // windows.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_own_uri(uri, self->m_origin))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The page is the whole program: going back, forward or reloading from
    // the view's own menu would only throw away its state.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        remove_page_navigation(menu);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    // A driver ending its session closes the view it was given; the window
    // goes with it, as with its close button.
    static void on_view_close(WebKitWebView*, gpointer data)
    {
        static_cast<Native*>(data)->close();
    }

    // A WebDriver session has begun: it is told who we are and, when it asks
    // for a view to drive, gets the window's own (once).
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, automation_name);
        webkit_application_info_set_version(info, identity::version_major, identity::version_minor, identity::version_patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&Native::on_create_web_view), data);
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        if (!self->m_view || self->m_view_driven)
            return nullptr;
        self->m_view_driven = true;
        return WEBKIT_WEB_VIEW(self->m_view);
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
    {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        if (event == WEBKIT_LOAD_COMMITTED)
            self->m_loaded = true;
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        if (!self->m_loaded) {
            self->fail_start(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory" : "the web view stopped");
            return;
        }
        // The page keeps nothing that a fresh load would lose for good: its
        // memory of uploads is in local storage.
        self->m_loaded = false;
        webkit_web_view_reload(view);
    }

    static void on_window_destroyed(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        self->m_desktop.reset();
        self->m_window = nullptr;
        self->m_view = nullptr;
        // An open file dialog is a window of its own and would keep the
        // application running: the main window's end is the program's.
        if (self->m_application)
            g_application_quit(G_APPLICATION(self->m_application));
    }

    AppState& m_state;
    WindowExtras const* m_extras;
    WindowOptions m_options;
    std::string m_origin;
    TaskRunner m_tasks;
    unsigned long m_results_sent { 0 };
    std::size_t m_results_handed_over { 0 };
    std::shared_ptr<std::atomic<bool>> m_closed;
    GObjectPtr<WebKitWebContext> m_context;
    GtkApplication* m_application { nullptr };
    GtkWidget* m_window { nullptr };
    GtkWidget* m_view { nullptr };
    std::unique_ptr<DesktopPresence> m_desktop;
    bool m_loaded { false };
    bool m_view_driven { false };
    std::optional<std::string> m_failure;
};

}

namespace {

// One instance per user session: a second start hands its activation to
// the running program (which brings its window forward) and ends, without
// a second watcher or upload cycle. A second start with the session's
// autostart entry has nothing to bring forward. Answers the exit status of
// a start that ends here, or nothing in the program that goes on.
std::optional<int> hand_over_to_running_instance(GtkApplication* application, StartOptions const& options)
{
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::fprintf(stderr, "%s%s\n", failure_prefix, error ? error->message : "the program could not register with the desktop session");
        if (error)
            g_error_free(error);
        return 1;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application)))
        return std::nullopt;
    if (options.shown == StartShown::HiddenInTray)
        return 0;
    // Sends the activation to the running program and waits until it left.
    return g_application_run(G_APPLICATION(application), 0, nullptr);
}

// The session's end (or a plain kill) asks with SIGTERM or SIGINT; the
// program then ends as its Quit would, letting tasks finish within their
// grace. Answers the sources to remove once the event loop is over.
std::vector<guint> quit_on_termination(Native& native)
{
    std::vector<guint> sources;
    for (int signal : { SIGTERM, SIGINT }) {
        sources.push_back(g_unix_signal_add(
            signal, +[](gpointer data) -> gboolean {
                static_cast<Native*>(data)->quit();
                return G_SOURCE_CONTINUE;
            },
            &native));
    }
    return sources;
}

}

int run_window(int argc, char** argv, WindowExtras const* extras)
{
    g_set_prgname(identity::app_id);
    g_set_application_name(identity::window_title);

    // GTK's own start would end the process with its own words when there is
    // no display; check first so the failure reads as ours.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%scannot open display\n", failure_prefix);
        return 1;
    }
    bool const automation = take_automation_option(argc, argv);
    auto options = parse_start_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s%s\n", failure_prefix, options.error().c_str());
        return 2;
    }

    GObjectPtr<GtkApplication> application(gtk_application_new(identity::app_id, G_APPLICATION_DEFAULT_FLAGS));
    if (auto status = hand_over_to_running_instance(application.get(), *options))
        return *status;

    // The state exists, empty, before the window and its page.
    auto state = std::make_unique<AppState>();
    command_table();
    auto native = std::make_unique<Native>(*state, extras, WindowOptions { *options, automation });

    g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
        static_cast<Native*>(data)->activate(app);
    }),
        native.get());
    std::vector<guint> const signal_sources = quit_on_termination(*native);
    int const status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    native->shut();
    for (guint source : signal_sources)
        g_source_remove(source);

    // Stop the watcher (it may still try to send an event) and forget a
    // pairing under way before waiting for the tasks.
    state->watch.watcher.take();
    state->pairing.token.take();

    std::optional<std::string> const failure = native->failure();
    int const exit_status = failure || status != 0 ? 1 : 0;
    if (failure)
        std::fprintf(stderr, "%s%s\n", failure_prefix, failure->c_str());
    else if (status != 0)
        std::fprintf(stderr, "%sthe window could not be started\n", failure_prefix);

    if (!native->tasks().wait_idle(exit_grace)) {
        // A task still waits on the network and holds the host: end the
        // process now rather than wait out its deadline.
        std::fflush(nullptr);
        _exit(exit_status);
    }
    application.reset();
    native.reset();
    state.reset();
    return exit_status;
}

}
