#include "shell/webview2/window.h"

#include "core/identity.h"
#include "opener/site_opener.h"
#include "platform/config_dir.h"
#include "platform/windows/wide_text.h"
#include "shell/app_state.h"
#include "shell/background_notice.h"
#include "shell/bridge_host.h"
#include "shell/desktop_commands.h"
#include "shell/desktop_texts.h"
#include "shell/exit_sequence.h"
#include "shell/host.h"
#include "shell/page_files.h"
#include "shell/page_server.h"
#include "shell/program_constants.h"
#include "shell/start_options.h"
#include "shell/task_runner.h"
#include "shell/webview2/clipboard.h"
#include "shell/webview2/com.h"
#include "shell/webview2/environment_options.h"
#include "shell/webview2/file_dialog.h"
#include "shell/webview2/single_instance.h"
#include "shell/webview2/tray.h"
#include "shell/webview2/webview_glue.h"
#include "shell/window_extras.h"

#include <WebView2.h>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shlobj.h>
#include <string>
#include <windows.h>

namespace brokerly::shell::webview2 {

namespace {

constexpr char const* failure_prefix = "error while running Brokerly sync: ";
constexpr wchar_t const* loader_name = L"WebView2Loader.dll";
constexpr char const* runtime_hint
    = "the Microsoft Edge WebView2 Runtime is not installed; get it from https://developer.microsoft.com/microsoft-edge/webview2/";

// Posted to the window when work waits in its queue.
constexpr UINT run_queue_message = WM_APP + 1;
// A program started hidden gives the notification area this long to appear
// (Explorer starts alongside the programs of the logon) before it shows its
// window after all.
constexpr UINT_PTR tray_wait_timer = 1;
constexpr UINT tray_wait_ms = 10'000;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string hresult_text(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The folder of the running program, with its trailing backslash.
std::wstring program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The loader ships beside the program and is loaded by its full path, never
// found along the search path (the current folder among it).
Result<CreateEnvironment> load_webview2_loader()
{
    std::wstring const folder = program_folder();
    HMODULE loader = folder.empty() ? nullptr : LoadLibraryW((folder + loader_name).c_str());
    if (!loader)
        return fail("WebView2Loader.dll is missing beside the program; install Brokerly sync again");
    auto* create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return fail("WebView2Loader.dll beside the program is not the one it was built with; install Brokerly sync again");
    return create;
}

// The web view's own data (the page's local storage among it) goes under
// the user's local application data: the default, beside the program, is
// not writable once the program is installed.
Result<std::wstring> user_data_folder()
{
    PWSTR raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw)) || !raw) {
        CoTaskMemFree(raw);
        return fail("the local application data folder cannot be found");
    }
    CoTaskText base(raw);
    auto const app = platform::to_wide(identity::app_id);
    return std::wstring(base.get()) + L"\\" + app.value_or(L"com.brokerly.sync") + L"\\WebView2";
}

std::string cause_of_environment_failure(HRESULT result)
{
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return runtime_hint;
    return "the web view could not be started (" + hresult_text(result) + "); " + runtime_hint;
}

// Work for the window's thread, from any thread: a locked queue and a
// message telling the window to run it. Nothing runs once the window is
// shut.
class MainQueue {
public:
    void attach(HWND window)
    {
        std::lock_guard lock(m_mutex);
        m_window = window;
        if (!m_queue.empty())
            PostMessageW(m_window, run_queue_message, 0, 0);
    }

    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_shut)
            return;
        bool const was_empty = m_queue.empty();
        m_queue.push_back(std::move(fn));
        if (was_empty && m_window)
            PostMessageW(m_window, run_queue_message, 0, 0);
    }

    void run_pending()
    {
        std::deque<std::function<void()>> pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_queue);
        }
        for (auto& fn : pending) {
            if (is_shut())
                return;
            fn();
        }
    }

    void shut()
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        m_window = nullptr;
        m_queue.clear();
    }

private:
    bool is_shut() const
    {
        std::lock_guard lock(m_mutex);
        return m_shut;
    }

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    HWND m_window { nullptr };
    bool m_shut { false };
};

struct WindowOptions {
    StartOptions start;
    bool automation { false };
};

// The window's native state: the Win32 window, the web view and its glue,
// the tray, plus the shell facilities commands reach through Host. Lives on
// the heap for the life of the message loop.
class Native final : public Host, public WindowControl {
public:
    Native(AppState& state, WindowExtras const* extras, WindowOptions options)
        : m_state(state)
        , m_extras(extras)
        , m_options(options)
        , m_pages(page::page_files(), extra_files(extras), extra_file_listener(extras))
        , m_bridge(*this, page_origin(dev_server()), extra_commands(extras), [this](auto const& start, Reply reply) { open_file_dialog(start, std::move(reply)); })
    {
    }
    ~Native() override
    {
        m_glue.reset();
        if (m_controller)
            m_controller->Close();
        if (m_window)
            DestroyWindow(m_window);
    }

    // Host
    void post_to_main(std::function<void()> fn) override { m_queue.post(std::move(fn)); }
    void run_task(std::function<void()> fn) override { m_tasks.run(std::move(fn)); }
    AppState& state() override { return m_state; }
    void emit(std::string_view event, nlohmann::json const& payload) override
    {
        auto payload_text = event_payload_text(payload);
        if (!payload_text)
            return;
        post_to_main([this, event = std::string(event), text = std::move(*payload_text)] {
            if (m_glue)
                m_glue->deliver_event(event, text);
        });
    }
    bool notify_out_of_sight(std::string_view text) override
    {
        if (m_window && IsWindowVisible(m_window) && GetForegroundWindow() == m_window)
            return false;
        return m_tray && m_tray->notify(text);
    }
    std::string web_engine() const override
    {
        LPWSTR version = nullptr;
        if (!m_environment || FAILED(m_environment->get_BrowserVersionString(&version)) || !version)
            return "WebView2";
        CoTaskText owned(version);
        return "WebView2 " + platform::to_utf8(owned.get());
    }
    Result<Done> copy_to_clipboard(std::string_view text) override { return put_on_clipboard(m_window, text); }

    // WindowControl
    void close() override
    {
        if (m_window)
            PostMessageW(m_window, WM_CLOSE, 0, 0);
    }
    bool save_snapshot(std::string const&) override { return false; }
    Host& host() override { return *this; }
    std::size_t results_handed_over() const override { return 0; }

    TaskRunner& tasks() { return m_tasks; }
    std::optional<std::string> const& failure() const { return m_failure; }

    // After the message loop: nothing posted from now on runs.
    void shut() { m_queue.shut(); }

    // Starts the web view's environment and makes the window (hidden until
    // the page is on its way); the environment's creation goes on in the
    // message loop. The cause when either fails. The environment comes
    // first: without the runtime there is nothing to show a window for.
    std::optional<std::string> start()
    {
        auto create = load_webview2_loader();
        if (!create)
            return create.error();
        auto data_folder = user_data_folder();
        if (!data_folder)
            return data_folder.error();
        std::wstring arguments;
        if (m_options.automation)
            arguments = L"--remote-debugging-port=9222";
        auto options = make_environment_options(std::move(arguments), page_scheme);
        auto created = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::make([this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
        HRESULT const result = (*create)(nullptr, data_folder->c_str(), options.get(), created.get());
        if (FAILED(result))
            return cause_of_environment_failure(result);
        // A loader may answer at once, before returning.
        if (m_failure)
            return m_failure;
        return create_window();
    }

    // Ends the program, as Quit does.
    void quit()
    {
        if (m_window)
            DestroyWindow(m_window);
    }

private:
    static std::string_view dev_server()
    {
#ifdef BROKERLY_DEV_SERVER
        return BROKERLY_DEV_SERVER;
#else
        return {};
#endif
    }

    std::optional<std::string> create_window()
    {
        HINSTANCE const instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &Native::window_procedure;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = window_class_name;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return "the window class could not be registered";
        auto const title = platform::to_wide(identity::window_title);
        m_window = CreateWindowExW(0, window_class_name, title ? title->c_str() : L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
        if (!m_window)
            return "the window could not be created";
        // The inner size is in logical pixels, scaled for the monitor the
        // system placed the window on.
        UINT const dpi = GetDpiForWindow(m_window);
        RECT frame { 0, 0, MulDiv(identity::window_width, dpi, 96), MulDiv(identity::window_height, dpi, 96) };
        AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
        SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_queue.attach(m_window);
        attach_tray();
        return std::nullopt;
    }

    void attach_tray()
    {
        Tray::Actions actions;
        actions.present = [this] { present(); };
        actions.upload_now = [this] { emit(upload_now_event, nullptr); };
        actions.quit = [this] { quit(); };
        m_tray = std::make_unique<Tray>(m_window, std::move(actions));
        m_tray->add();
    }

    // Shows the window, unless the program was started hidden: then it stays
    // in the notification area, or shows after all when no area turns up in
    // time.
    void show_at_start()
    {
        if (m_options.start.shown == StartShown::HiddenInTray) {
            if (!m_tray->shown())
                SetTimer(m_window, tray_wait_timer, tray_wait_ms, nullptr);
            return;
        }
        ShowWindow(m_window, SW_SHOWNORMAL);
        UpdateWindow(m_window);
    }

    void present()
    {
        KillTimer(m_window, tray_wait_timer);
        if (IsIconic(m_window))
            ShowWindow(m_window, SW_RESTORE);
        else
            ShowWindow(m_window, SW_SHOW);
        SetForegroundWindow(m_window);
    }

    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment)
    {
        if (FAILED(result) || !environment) {
            fail_start(cause_of_environment_failure(FAILED(result) ? result : E_FAIL));
            return S_OK;
        }
        m_environment = retain(environment);
        auto created = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make([this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller(result, controller); });
        HRESULT const started = environment->CreateCoreWebView2Controller(m_window, created.get());
        if (FAILED(started))
            fail_start("the web view could not be created (" + hresult_text(started) + ")");
        return S_OK;
    }

    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller)
    {
        if (FAILED(result) || !controller) {
            fail_start("the web view could not be created (" + hresult_text(FAILED(result) ? result : E_FAIL) + ")");
            return S_OK;
        }
        m_controller = retain(controller);
        ICoreWebView2* raw_view = nullptr;
        if (FAILED(controller->get_CoreWebView2(&raw_view)) || !raw_view) {
            fail_start("the web view could not be created");
            return S_OK;
        }
        ComPtr<ICoreWebView2> view(raw_view);
        GlueOptions options;
        options.origin = m_bridge.origin();
        options.document_scripts = { std::string(page::bridge_script()), program_constants_script(PageOs::Windows) };
#if defined(BROKERLY_DEVTOOLS) || defined(BROKERLY_DEV_SERVER)
        options.developer = true;
#endif
        options.on_start_failed = [this](std::string cause) { fail_start(std::move(cause)); };
        options.on_new_window = [](std::string const& uri) { (void)opener::open_site_url(uri); };
        m_glue = std::make_unique<WebViewGlue>(view.get(), m_environment.get(), m_bridge, m_pages, std::move(options));
        if (auto failed = m_glue->attach()) {
            fail_start(*failed);
            return S_OK;
        }
        resize_view();
        m_controller->put_IsVisible(TRUE);
        m_glue->show_page();
        show_at_start();
        return S_OK;
    }

    void resize_view()
    {
        if (!m_controller)
            return;
        RECT bounds {};
        GetClientRect(m_window, &bounds);
        m_controller->put_Bounds(bounds);
    }

    void fail_start(std::string cause)
    {
        if (!m_failure)
            m_failure = std::move(cause);
        quit();
    }

    // The dialog runs its own message loop: it waits for the web view's
    // message handler to have returned, as WebView2 wants no loop inside one.
    void open_file_dialog(std::optional<std::filesystem::path> const& start, Reply reply)
    {
        post_to_main([this, start, reply = std::move(reply)] {
            auto path = choose_saved_variables_file(m_window, start);
            reply(path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
        });
    }

    // Closing the window hides it while the icon is in the notification
    // area, telling so once ever; without an icon it ends the program.
    void on_close()
    {
        if (!m_tray || !m_tray->shown()) {
            quit();
            return;
        }
        ShowWindow(m_window, SW_HIDE);
        if (claim_background_notice())
            m_tray->notify(texts::notice_in_background);
    }

    void on_presented()
    {
        present();
        if (m_extras && m_extras->on_presented)
            m_extras->on_presented(*this);
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == run_queue_message) {
            m_queue.run_pending();
            return 0;
        }
        if (message == present_message() && present_message() != 0) {
            on_presented();
            return 0;
        }
        if (m_tray && m_tray->handle(message, wparam, lparam)) {
            // A hidden start waiting for the notification area has it now.
            if (m_tray->shown())
                KillTimer(m_window, tray_wait_timer);
            return 0;
        }
        switch (message) {
        case WM_SIZE:
            resize_view();
            return 0;
        case WM_GETMINMAXINFO: {
            UINT const dpi = GetDpiForWindow(m_window);
            RECT frame { 0, 0, MulDiv(identity::window_min_width, dpi, 96), MulDiv(identity::window_min_height, dpi, 96) };
            AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = frame.right - frame.left;
            info->ptMinTrackSize.y = frame.bottom - frame.top;
            return 0;
        }
        case WM_DPICHANGED: {
            auto const* suggested = reinterpret_cast<RECT const*>(lparam);
            SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam == tray_wait_timer) {
                KillTimer(m_window, tray_wait_timer);
                if (!m_tray->shown())
                    present();
            }
            return 0;
        case WM_ACTIVATE: {
            // The keyboard goes to the page, not to the empty frame around it
            // where the default handling puts it.
            LRESULT const handled = DefWindowProcW(m_window, message, wparam, lparam);
            if (LOWORD(wparam) != WA_INACTIVE && m_controller)
                m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return handled;
        }
        case WM_CLOSE:
            on_close();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends: leave as Quit does, tasks given their grace.
            if (wparam)
                quit();
            return 0;
        case WM_DESTROY:
            m_tray.reset();
            m_window = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(m_window, message, wparam, lparam);
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* self = static_cast<Native*>(create->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->m_window = window;
        }
        auto* self = reinterpret_cast<Native*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self || !self->m_window)
            return DefWindowProcW(window, message, wparam, lparam);
        return self->handle(message, wparam, lparam);
    }

    AppState& m_state;
    WindowExtras const* m_extras;
    WindowOptions m_options;
    PageServer m_pages;
    BridgeHost m_bridge;
    TaskRunner m_tasks;
    MainQueue m_queue;
    HWND m_window { nullptr };
    std::unique_ptr<Tray> m_tray;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    std::unique_ptr<WebViewGlue> m_glue;
    std::optional<std::string> m_failure;
};

// A program of the GUI subsystem has no console of its own: the failure
// goes to standard error for whoever started it, and to a message box for
// the user (not in test builds, whose tests read standard error).
void report_failure(std::string const& cause)
{
    std::string const text = failure_prefix + cause;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
#ifndef BROKERLY_AUTOMATION
    auto const wide = platform::to_wide(text);
    auto const title = platform::to_wide(identity::window_title);
    MessageBoxW(nullptr, wide ? wide->c_str() : L"", title ? title->c_str() : L"", MB_OK | MB_ICONERROR);
#endif
}

// Every thread of the window's is COM's, apartment-threaded, as WebView2
// requires; undone when the window's run is over.
class ComApartment {
public:
    ComApartment()
        : m_initialized(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    {
    }
    ~ComApartment()
    {
        if (m_initialized)
            CoUninitialize();
    }
    ComApartment(ComApartment const&) = delete;
    ComApartment& operator=(ComApartment const&) = delete;
    bool initialized() const { return m_initialized; }

private:
    bool m_initialized;
};

}

int run_window(int argc, char** argv, WindowExtras const* extras)
{
    bool automation = false;
#ifdef BROKERLY_AUTOMATION
    automation = take_option(argc, argv, "--automation");
#endif
    auto options = parse_start_options(argc, argv);
    if (!options) {
        report_failure(options.error());
        return 2;
    }

    // One instance per session: a second start brings the first one's
    // window forward and ends, without a second watcher or upload cycle. A
    // second start from the autostart entry has nothing to bring forward.
    SingleInstance instance;
    if (!instance.first()) {
        if (options->shown == StartShown::Window)
            hand_over_to_running_instance();
        return 0;
    }

    ComApartment apartment;
    if (!apartment.initialized()) {
        report_failure("the window's thread could not use COM");
        return 1;
    }

    // The state exists, empty, before the window and its page.
    auto state = std::make_unique<AppState>();
    command_table();
    auto native = std::make_unique<Native>(*state, extras, WindowOptions { *options, automation });
    std::optional<std::string> failure = native->start();
    if (!failure) {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        failure = native->failure();
    }
    native->shut();
    int const exit_status = failure ? 1 : 0;
    if (failure)
        report_failure(*failure);
    if (!wind_down(*state, native->tasks()))
        end_process_now(exit_status);
    native.reset();
    state.reset();
    return exit_status;
}

}
