#pragma once

// The web view's side of the window: what the view may do, the page served
// from memory, the bridge's messages both ways and the events. It knows the
// view only through its WebView2 interfaces, never the window around it, so
// a test drives it with a stand-in view.

#include "shell/webview2/com.h"

#include "shell/bridge_host.h"

#include <WebView2.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brokerly::shell {
class PageServer;
}

namespace brokerly::shell::webview2 {

struct GlueOptions {
    // The page's origin: the program's own scheme, or a development server.
    std::string origin;
    // Scripts run in every document before its own: the bridge's and the
    // program's constants.
    std::vector<std::string> document_scripts;
    // The web view's developer tools, and the browser's own navigation in
    // its menu and keys (F5, Alt+Left), for developers only.
    bool developer { false };
    // Told when the browser process fails before the page has committed:
    // the window cannot start.
    std::function<void(std::string cause)> on_start_failed;
    // Told of a request to open a new window, which never opens one.
    std::function<void(std::string const& uri)> on_new_window;
};

class WebViewGlue {
public:
    // The view and its environment must outlive the glue's handlers, which
    // it removes when destroyed.
    WebViewGlue(ICoreWebView2* view, ICoreWebView2Environment* environment, BridgeHost& bridge, PageServer const& pages,
        GlueOptions options);
    ~WebViewGlue();
    WebViewGlue(WebViewGlue const&) = delete;
    WebViewGlue& operator=(WebViewGlue const&) = delete;

    // Sets the view up and subscribes every handler; the failing step's
    // cause when the view refuses one.
    std::optional<std::string> attach();

    // Loads the page.
    void show_page();

    // Sends an event to the page, once it has committed; dropped before,
    // as the page's own start asks for whatever it needs.
    void deliver_event(std::string_view event, std::string_view payload_text);

    bool page_committed() const { return m_committed; }

private:
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void apply_settings();
    void post_json(std::string const& json);
    void post_large_answer(std::uint64_t id, BridgeAnswer answer);

    ComPtr<ICoreWebView2> m_view;
    ComPtr<ICoreWebView2Environment> m_environment;
    BridgeHost& m_bridge;
    PageServer const& m_pages;
    GlueOptions m_options;
    bool m_committed { false };
    // Answers still on their way hold this, and send nothing once the glue
    // is gone.
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
    // The subscriptions to remove, each with its remover.
    std::vector<std::function<void()>> m_unsubscribe;
};

}
