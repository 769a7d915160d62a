#include "shell/gtk/window.h"

#include "core/identity.h"
#include "shell/app_state.h"
#include "shell/bridge_host.h"
#include "shell/desktop_commands.h"
#include "shell/exit_sequence.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/gtk/context_menu.h"
#include "shell/gtk/desktop_gtk.h"
#include "shell/gtk/file_chooser.h"
#include "shell/gtk/handles.h"
#ifdef BROKERLY_AUTOMATION
#include "shell/gtk/main_loop_gaps.h"
#endif
#include "shell/host.h"
#include "shell/page_files.h"
#include "shell/page_server.h"
#include "shell/program_constants.h"
#include "shell/start_options.h"
#include "shell/task_runner.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace brokerly::shell::gtk {

namespace {

using nlohmann::ordered_json;

constexpr char const* failure_prefix = "error while running Brokerly sync: ";
constexpr char const* bridge_handler = "brokerly";
constexpr char const* probe_handler = "brokerlyProbe";
// The browser name a WebDriver session asks for to drive this program.
constexpr char const* automation_name = "brokerly-sync";

#ifdef BROKERLY_DEV_SERVER
constexpr std::string_view dev_server = BROKERLY_DEV_SERVER;
#else
constexpr std::string_view dev_server = {};
#endif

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
#ifdef BROKERLY_AUTOMATION
    return take_option(argc, argv, "--automation");
#else
    return false;
#endif
}

// The folder of the program's web extension, found from the program's own
// place: the build puts it where installing does, relative to the
// executable, so one rule finds it in both.
std::optional<std::string> web_extension_folder()
{
    GText executable(g_file_read_link("/proc/self/exe", nullptr));
    if (!executable)
        return std::nullopt;
    GText program_folder(g_path_get_dirname(executable.get()));
    GText folder(g_build_filename(program_folder.get(), BROKERLY_WEB_EXTENSION_FOLDER, nullptr));
    GText canonical(g_canonicalize_filename(folder.get(), nullptr));
    return std::string(canonical.get());
}

std::optional<std::string> string_member(JSCValue* object, char const* name)
{
    if (!jsc_value_is_object(object) || !jsc_value_object_has_property(object, name))
        return std::nullopt;
    GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(member.get()))
        return std::nullopt;
    GText text(jsc_value_to_string(member.get()));
    return std::string(text.get());
}

// The window's native state: everything GTK and WebKit, plus the shell
// facilities commands reach through Host. Lives on the stack of run_window
// for the life of the event loop.
class Native final : public Host, public WindowControl {
public:
    Native(AppState& state, WindowExtras const* extras, WindowOptions options)
        : m_state(state)
        , m_extras(extras)
        , m_options(options)
        , m_bridge(*this, page_origin(dev_server), extra_commands(extras), [this](auto const& start, Reply reply) { open_file_dialog(start, std::move(reply)); })
        , m_pages(page::page_files(), extra_files(extras), extra_file_listener(extras))
        , m_large_results(*this, [this] { return m_view ? WEBKIT_WEB_VIEW(m_view) : nullptr; })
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

    std::string web_engine() const override
    {
        return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
            + std::to_string(webkit_get_micro_version());
    }

    // The clipboard keeps the text while the program runs; GTK hands it to
    // the desktop's clipboard manager, where there is one, when it ends.
    Result<Done> copy_to_clipboard(std::string_view text) override
    {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard)
            return fail("the desktop has no clipboard");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        return Done {};
    }

    void emit(std::string_view event, nlohmann::json const& payload) override
    {
        auto payload_text = event_payload_text(payload);
        if (!payload_text)
            return;
        post_to_main([this, event = std::string(event), payload_text = std::move(*payload_text)] { deliver_event(event, payload_text); });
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

    std::size_t results_handed_over() const override { return m_large_results.handed_over(); }

    TaskRunner& tasks() { return m_tasks; }
    std::optional<std::string> const& failure() const { return m_failure; }

    // After the event loop: nothing posted from now on runs.
    void shut() { m_closed->store(true); }

    void build(GtkApplication* application)
    {
        m_application = application;
        GText data_dir(g_build_filename(g_get_user_data_dir(), identity::app_id, "webview", nullptr));
        GText cache_dir(g_build_filename(g_get_user_cache_dir(), identity::app_id, "webview", nullptr));
        GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
            "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
        m_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (auto folder = web_extension_folder())
            webkit_web_context_set_web_extensions_directory(m_context.get(), folder->c_str());
        webkit_web_context_register_uri_scheme(m_context.get(), page_scheme, &Native::on_scheme_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_context.get()), page_scheme);
        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
            g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(&Native::on_automation_started), this);
        }

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        g_signal_connect(content.get(), "script-message-with-reply-received::brokerly", G_CALLBACK(&Native::on_bridge_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_handler, nullptr);
        add_script(content.get(), std::string(page::bridge_script()), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
        add_script(content.get(), program_constants_script(PageOs::Linux), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
        if (m_extras && !m_extras->user_script.empty()) {
            g_signal_connect(content.get(), "script-message-received::brokerlyProbe", G_CALLBACK(&Native::on_probe_message), this);
            webkit_user_content_manager_register_script_message_handler(content.get(), probe_handler);
            add_script(content.get(), m_extras->user_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
        }

        GObjectPtr<WebKitSettings> settings(webkit_settings_new());
        g_object_set(settings.get(),
            "javascript-can-open-windows-automatically", FALSE,
            "allow-file-access-from-file-urls", FALSE,
            "allow-universal-access-from-file-urls", FALSE,
            "enable-back-forward-navigation-gestures", FALSE,
            "enable-page-cache", FALSE,
            // The page is a form and a log. Composited drawing would keep a
            // GL stack and its buffers in the web process for as long as
            // the program runs: some 60 MiB with a software renderer.
            "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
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

        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), (m_bridge.origin() + "/index.html").c_str());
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

    static void add_script(WebKitUserContentManager* content, std::string const& source, WebKitUserScriptInjectionTime when)
    {
        Handle<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr));
        webkit_user_content_manager_add_script(content, script.get());
    }

    void fail_start(std::string cause)
    {
        if (!m_failure)
            m_failure = std::move(cause);
        if (m_window)
            gtk_widget_destroy(m_window);
    }

    // Serves the page's files from memory.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        auto const response = self->m_pages.serve(webkit_uri_scheme_request_get_uri(request));
        if (!response) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        GBytesPtr bytes(g_bytes_new_static(response->bytes.data(), response->bytes.size()));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->bytes.size())));
        webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
        webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type);
        // These headers replace the response's own, the content type
        // included; the response takes them over.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (auto const& [name, value] : response->headers) {
            if (std::string_view(name) == "Content-Type")
                soup_message_headers_set_content_type(headers, value.c_str(), nullptr);
            else
                soup_message_headers_append(headers, name, value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    }

    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), &self->m_large_results);
        char const* source = self->m_view ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->m_view)) : nullptr;
        self->m_bridge.receive(read_call([message](char const* member) { return string_member(message, member); }),
            source ? source : "", [pending](BridgeAnswer answer) { pending->answer(std::move(answer)); });
        return TRUE;
    }

    // The open-file dialog of "Browse": one file, answered as its path, or
    // null when cancelled.
    void open_file_dialog(std::optional<std::filesystem::path> const& start, Reply reply)
    {
        GtkFileChooserNative* dialog = saved_variables_chooser(GTK_WINDOW(m_window), start);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(&Native::on_file_dialog_response), new Reply(std::move(reply)),
            [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data)
    {
        auto const& reply = *static_cast<Reply*>(data);
        // The dialog's own reference, made by its creation, ends here.
        GObjectPtr<GtkNativeDialog> owned(dialog);
        ordered_json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (path)
                answer = std::string(path.get());
        }
        reply(std::move(answer));
    }

    static void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        JSCValue* message = webkit_javascript_result_get_js_value(result);
        if (!self->m_extras || !self->m_extras->on_probe_message || !jsc_value_is_string(message))
            return;
        GText text(jsc_value_to_string(message));
        self->m_extras->on_probe_message(text.get(), *self);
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
            if (uri && is_own_uri(uri, self->m_bridge.origin()))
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
        Handle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), automation_name);
        webkit_application_info_set_version(info.get(), identity::version_major, identity::version_minor, identity::version_patch);
        webkit_automation_session_set_application_info(session, info.get());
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
    BridgeHost m_bridge;
    PageServer m_pages;
    LargeResults m_large_results;
    TaskRunner m_tasks;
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

// One instance per user session: a second start hands its activation to
// the running program (which brings its window forward) and ends, without
// a second watcher or upload cycle. A second start with the session's
// autostart entry has nothing to bring forward. Answers the exit status of
// a start that ends here, or nothing in the program that goes on.
std::optional<int> hand_over_to_running_instance(GtkApplication* application, StartOptions const& options)
{
    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(application), nullptr, out(error))) {
        std::fprintf(stderr, "%s%s\n", failure_prefix, error ? error->message : "the program could not register with the desktop session");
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
#ifdef BROKERLY_AUTOMATION
    note_main_loop_gaps();
#endif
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

    std::optional<std::string> const failure = native->failure();
    int const exit_status = failure || status != 0 ? 1 : 0;
    if (failure)
        std::fprintf(stderr, "%s%s\n", failure_prefix, failure->c_str());
    else if (status != 0)
        std::fprintf(stderr, "%sthe window could not be started\n", failure_prefix);

    if (!wind_down(*state, native->tasks()))
        end_process_now(exit_status);
    application.reset();
    native.reset();
    state.reset();
    return exit_status;
}

}
