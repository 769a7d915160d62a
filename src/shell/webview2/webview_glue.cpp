/*
 * Connects a WebView2 view to the program: it answers the page's requests from the page server,
 * passes the page's messages to the bridge and posts answers and events back. attach has to come
 * before show_page, so that settings, scripts and handlers are in place when the first document
 * loads. m_committed turns true when content starts loading and false when the page's process is
 * lost; it decides whether events are sent and how a failed process is treated. Handlers hold a
 * plain pointer to the glue and are unsubscribed in the destructor, while late answers check
 * m_alive.
 */
#include "shell/webview2/webview_glue.h"

#include "platform/windows/wide_text.h"
#include "shell/bridge_host.h"
#include "shell/host.h"
#include "shell/page_server.h"

#include <memory>
#include <shlwapi.h>

namespace brokerly::shell::webview2 {

namespace {

// The items of the view's own menu that would navigate away from the page's
// state: it is the whole program, and going back, forward or reloading would
// only throw that state away.
constexpr wchar_t const* page_navigation_items[] = { L"back", L"forward", L"reload" };

// Takes over a string the view allocated for its caller, so the raw pointer must not be used
// afterwards. A null pointer, as left by a getter that failed, becomes the empty string.
std::string utf8_of(LPWSTR text)
{
    CoTaskText owned(text);
    return owned ? platform::to_utf8(owned.get()) : std::string();
}

// Text that cannot be converted becomes the empty string, so callers pass that on instead of
// failing.
std::wstring wide_of(std::string_view text)
{
    auto wide = platform::to_wide(text);
    return wide ? std::move(*wide) : std::wstring();
}

// Subscribes `function` to an event of `source` through its add_ and remove_
// members, and answers how to unsubscribe.
template<typename Handler, IID const& Iid, typename Source, typename Sender, typename Args>
std::optional<std::function<void()>> subscribe(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
    HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken), std::function<HRESULT(Args*)> function)
{
    // The event's arguments are checked here once, so the handlers given to subscribe can use
    // theirs without a null test.
    auto handler = Callback<Handler, Iid, Sender*, Args*>::make([function = std::move(function)](Sender*, Args* args) {
        return args ? function(args) : S_OK;
    });
    EventRegistrationToken token {};
    if (FAILED((source->*add)(handler.get(), &token)))
        return std::nullopt;
    // The remover holds its own reference to the source, so the source is still there when it
    // runs. The reference moves into a shared_ptr because std::function needs a target that can be
    // copied.
    auto kept = retain(source);
    return [kept = std::shared_ptr<Source>(kept.release(), &release_com<Source>), remove, token] { ((*kept).*remove)(token); };
}

// The page server's headers as WebView2 takes them: one "Name: value" a
// line.
std::wstring header_block(PageResponse const& response)
{
    // The separator goes before each header but the first, so headers A=1 and B=2 give "A: 1\r\nB:
    // 2" with no line break at the end.
    std::string block;
    for (auto const& [name, value] : response.headers) {
        if (!block.empty())
            block += "\r\n";
        block += name;
        block += ": ";
        block += value;
    }
    return wide_of(block);
}

}

WebViewGlue::WebViewGlue(ICoreWebView2* view, ICoreWebView2Environment* environment, BridgeHost& bridge, PageServer const& pages,
    GlueOptions options)
    : m_view(retain(view))
    , m_environment(retain(environment))
    , m_bridge(bridge)
    , m_pages(pages)
    , m_options(std::move(options))
{
}

WebViewGlue::~WebViewGlue()
{
    *m_alive = false;
    // The handlers captured this, so they have to be gone before the members they use are.
    for (auto& unsubscribe : m_unsubscribe)
        unsubscribe();
}

std::optional<std::string> WebViewGlue::attach()
{
    // Settings and document scripts take effect with the next navigation, which is why they are
    // set here and not after show_page.
    apply_settings();
    for (auto const& script : m_options.document_scripts) {
        auto done = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make([](HRESULT, LPCWSTR) { return S_OK; });
        if (FAILED(m_view->AddScriptToExecuteOnDocumentCreated(wide_of(script).c_str(), done.get())))
            return "the web view refused the bridge's script";
    }
    // WebView2 raises WebResourceRequested only for addresses that match a filter. The wildcard
    // takes in whatever lies below the origin, for each kind of resource; without it
    // on_resource_requested would not be called.
    if (FAILED(m_view->AddWebResourceRequestedFilter(wide_of(m_options.origin + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)))
        return "the web view refused to serve the page";

    ICoreWebView2* view = m_view.get();
    std::vector<std::optional<std::function<void()>>> subscriptions;
    subscriptions.push_back(subscribe<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
        std::function<HRESULT(ICoreWebView2WebMessageReceivedEventArgs*)>([this](auto* args) { return on_web_message(args); })));
    subscriptions.push_back(subscribe<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
        std::function<HRESULT(ICoreWebView2WebResourceRequestedEventArgs*)>([this](auto* args) { return on_resource_requested(args); })));
    subscriptions.push_back(subscribe<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
        std::function<HRESULT(ICoreWebView2NavigationStartingEventArgs*)>([this](auto* args) { return on_navigation_starting(args); })));
    subscriptions.push_back(subscribe<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
        std::function<HRESULT(ICoreWebView2NewWindowRequestedEventArgs*)>([this](auto* args) { return on_new_window(args); })));
    // Answering the request here settles it without a prompt to the user.
    subscriptions.push_back(subscribe<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
        std::function<HRESULT(ICoreWebView2PermissionRequestedEventArgs*)>([](auto* args) { return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY); })));
    subscriptions.push_back(subscribe<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
        std::function<HRESULT(ICoreWebView2ContentLoadingEventArgs*)>([this](auto*) {
            // This runs again after the reload in on_process_failed and so lets events through
            // once more.
            m_committed = true;
            return S_OK;
        })));
    subscriptions.push_back(subscribe<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2, ICoreWebView2>(
        view, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
        std::function<HRESULT(ICoreWebView2ProcessFailedEventArgs*)>([this](auto* args) { return on_process_failed(args); })));
    if (!m_options.developer) {
        // Older runtimes have no menu event: their menu keeps the items.
        if (auto view11 = query<ICoreWebView2_11>(view, IID_ICoreWebView2_11)) {
            // The event belongs to the newer ICoreWebView2_11, yet its handler still receives the
            // base interface as sender, so the two template arguments differ here.
            subscriptions.push_back(subscribe<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2_11, ICoreWebView2>(
                view11.get(), &ICoreWebView2_11::add_ContextMenuRequested, &ICoreWebView2_11::remove_ContextMenuRequested,
                std::function<HRESULT(ICoreWebView2ContextMenuRequestedEventArgs*)>([](auto* args) {
                    ICoreWebView2ContextMenuItemCollection* raw_items = nullptr;
                    if (FAILED(args->get_MenuItems(&raw_items)) || !raw_items)
                        return S_OK;
                    ComPtr<ICoreWebView2ContextMenuItemCollection> items(raw_items);
                    UINT32 count = 0;
                    items->get_Count(&count);
                    // Walking from the end keeps the indexes still to be visited valid. With five
                    // items, removing index 3 moves only item 4 down, and the loop goes on with 2.
                    // If the count cannot be read it stays 0 and nothing is removed.
                    for (UINT32 i = count; i-- > 0;) {
                        ICoreWebView2ContextMenuItem* raw_item = nullptr;
                        if (FAILED(items->GetValueAtIndex(i, &raw_item)) || !raw_item)
                            continue;
                        ComPtr<ICoreWebView2ContextMenuItem> item(raw_item);
                        LPWSTR raw_name = nullptr;
                        item->get_Name(&raw_name);
                        CoTaskText name(raw_name);
                        // The name of an item is not translated, unlike its label, so the
                        // comparison works in whatever language the menu is shown.
                        for (auto const* navigation : page_navigation_items) {
                            if (name && std::wstring_view(name.get()) == navigation)
                                items->RemoveValueAtIndex(i);
                        }
                    }
                    return S_OK;
                })));
        }
    }
    for (auto& subscription : subscriptions) {
        if (!subscription)
            return "the web view refused a handler";
        m_unsubscribe.push_back(std::move(*subscription));
    }
    return std::nullopt;
}

void WebViewGlue::apply_settings()
{
    ICoreWebView2Settings* raw_settings = nullptr;
    if (FAILED(m_view->get_Settings(&raw_settings)) || !raw_settings)
        return;
    ComPtr<ICoreWebView2Settings> settings(raw_settings);
    BOOL const developer = m_options.developer ? TRUE : FALSE;
    // The bridge needs both scripts and web messages: without the second, on_web_message would
    // receive nothing. Host objects stay off, as the page reaches the program through messages.
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(developer);
    // The later settings interfaces are asked for one by one, because an older runtime may lack
    // them; the settings they carry are then left as they are.
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.get(), IID_ICoreWebView2Settings3))
        settings3->put_AreBrowserAcceleratorKeysEnabled(developer);
    // The upload secret is typed into the page; the browser keeps no copy.
    if (auto settings4 = query<ICoreWebView2Settings4>(settings.get(), IID_ICoreWebView2Settings4)) {
        settings4->put_IsPasswordAutosaveEnabled(FALSE);
        settings4->put_IsGeneralAutofillEnabled(FALSE);
    }
}

void WebViewGlue::show_page()
{
    // This navigation passes through on_navigation_starting, and the request it causes is answered
    // by on_resource_requested.
    m_view->Navigate(wide_of(m_options.origin + "/index.html").c_str());
}

void WebViewGlue::deliver_event(std::string_view event, std::string_view payload_text)
{
    // After the page's process is lost, events are dropped here too, until the reloaded page
    // starts loading.
    if (m_committed)
        post_json(event_message(event, payload_text));
}

void WebViewGlue::post_json(std::string const& json)
{
    m_view->PostWebMessageAsJson(wide_of(json).c_str());
}

HRESULT WebViewGlue::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    LPWSTR raw_source = nullptr;
    args->get_Source(&raw_source);
    std::string const source = utf8_of(raw_source);
    LPWSTR raw_message = nullptr;
    // A message that is not a string is no call of the bridge's script.
    if (FAILED(args->TryGetWebMessageAsString(&raw_message)))
        return S_OK;
    std::string const message = utf8_of(raw_message);
    // The answer may come after this method has returned, even after the glue is gone. The
    // callback therefore holds its own share of m_alive and tests it before it touches any member.
    m_bridge.receive_numbered(message, source, [this, alive = m_alive](std::uint64_t id, BridgeAnswer answer) {
        if (!*alive)
            return;
        // A large answer takes the longer way through a worker, so a small answer to a later call
        // can reach the page first; each message carries the id of its call.
        if (answer.text.size() >= large_text_threshold) {
            post_large_answer(id, std::move(answer));
            return;
        }
        post_json(numbered_answer_message(id, answer));
    });
    return S_OK;
}

// Writing tens of megabytes as JSON and widening them would hold the
// window's loop for a good part of a second, so a worker makes the message
// and the main thread only posts it.
void WebViewGlue::post_large_answer(std::uint64_t id, BridgeAnswer answer)
{
    // The host is fetched now, while the glue surely exists, so the worker need not go through
    // this, which may be gone by the time it runs.
    Host& host = m_bridge.host();
    host.run_task([this, &host, alive = m_alive, id, answer = std::move(answer)] {
        auto message = std::make_shared<std::wstring>(wide_of(numbered_answer_message(id, answer)));
        // The worker only carries this and alive along. Both are used on the main thread, where
        // the glue is also destroyed, so it cannot vanish between the test and the post. The
        // message is shared, so copying the function does not copy the text.
        host.post_to_main([this, alive, message] {
            if (*alive)
                m_view->PostWebMessageAsJson(message->c_str());
        });
    });
}

HRESULT WebViewGlue::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ICoreWebView2WebResourceRequest* raw_request = nullptr;
    if (FAILED(args->get_Request(&raw_request)) || !raw_request)
        return S_OK;
    ComPtr<ICoreWebView2WebResourceRequest> request(raw_request);
    LPWSTR raw_uri = nullptr;
    request->get_Uri(&raw_uri);
    auto const found = m_pages.serve(utf8_of(raw_uri));

    ICoreWebView2WebResourceResponse* raw_response = nullptr;
    // Stays a failure when no stream can be made. The handler then sets no response, and the view
    // goes on with the request by itself.
    HRESULT created = E_FAIL;
    if (found) {
        // SHCreateMemStream copies the bytes, so the response does not depend on found once this
        // method returns.
        ComPtr<IStream> content(SHCreateMemStream(reinterpret_cast<BYTE const*>(found->bytes.data()), static_cast<UINT>(found->bytes.size())));
        if (content)
            created = m_environment->CreateWebResourceResponse(content.get(), 200, L"OK", header_block(*found).c_str(), &raw_response);
    } else {
        created = m_environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &raw_response);
    }
    if (FAILED(created) || !raw_response)
        return S_OK;
    ComPtr<ICoreWebView2WebResourceResponse> response(raw_response);
    return args->put_Response(response.get());
}

// The view shows the page and nothing else.
HRESULT WebViewGlue::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    LPWSTR raw_uri = nullptr;
    args->get_Uri(&raw_uri);
    // A cancelled navigation leaves the current document in place, with its state.
    if (!is_own_uri(utf8_of(raw_uri), m_options.origin))
        args->put_Cancel(TRUE);
    return S_OK;
}

// No new windows: a link to the site opens in the user's browser instead,
// by the same rule as the page's own "open_site_url".
HRESULT WebViewGlue::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args)
{
    // Marked as handled before anything else, so no window opens even when the address is empty or
    // no callback is set.
    args->put_Handled(TRUE);
    LPWSTR raw_uri = nullptr;
    args->get_Uri(&raw_uri);
    std::string const uri = utf8_of(raw_uri);
    if (m_options.on_new_window && !uri.empty())
        m_options.on_new_window(uri);
    return S_OK;
}

// Chooses between three outcomes. A page process that exits or hangs after the page has committed
// leads to a reload. Any failure before that, or the loss of the browser process at any time, is
// reported through on_start_failed. Other failures after the commit, such as that of the GPU
// process, are left to WebView2, which starts such processes again itself.
HRESULT WebViewGlue::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    args->get_ProcessFailedKind(&kind);
    bool const page_lost = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
        || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (m_committed && page_lost) {
        // The page keeps nothing that a fresh load would lose for good: its
        // memory of uploads is in local storage.
        m_committed = false;
        // With m_committed cleared first, a second failure before the reloaded page starts loading
        // is reported instead of causing another reload, so a page that keeps failing at that
        // point does not loop.
        m_view->Reload();
        return S_OK;
    }
    if (!m_committed || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        if (m_options.on_start_failed)
            m_options.on_start_failed("the web view stopped");
    }
    return S_OK;
}

}
