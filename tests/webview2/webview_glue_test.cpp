// The window's web view glue against a stand-in view: COM objects of the
// SDK's own interfaces (webview2_stubs.h, made from WebView2.h) that record
// what the glue asks of them and let the test raise the view's events.

#include "shell/bridge_host.h"
#include "shell/page_server.h"
#include "shell/webview2/webview_glue.h"
#include "support/bridge_commands.h"
#include "support/headless_host.h"
#include "webview2_stubs.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <shlwapi.h>
#include <string>
#include <vector>

using brokerly::EmbeddedFile;
using brokerly::shell::BridgeHost;
using brokerly::shell::Command;
using brokerly::shell::Host;
using brokerly::shell::PageServer;
using brokerly::shell::webview2::co_task_copy;
using brokerly::shell::webview2::GlueOptions;
using brokerly::shell::webview2::WebViewGlue;
using brokerly::test::HeadlessHost;
using nlohmann::json;

namespace {

constexpr char const* origin = "brokerly://app";

std::string narrow(std::wstring_view wide)
{
    return std::string(wide.begin(), wide.end());
}

std::wstring widen(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// IUnknown for a stand-in that lives on the test's stack: counted, never
// deleted, and answering only for its own interface.
template<typename Base, IID const& Iid>
class StandIn : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *object = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references { 1 };
};

class Settings final : public StandIn<StubICoreWebView2Settings, IID_ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { return record("script", value); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return record("web messages", value); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return record("host objects", value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return record("status bar", value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return record("developer tools", value); }
    std::vector<std::pair<std::string, bool>> set;

private:
    HRESULT record(char const* what, BOOL value)
    {
        set.emplace_back(what, value != FALSE);
        return S_OK;
    }
};

class Response final : public StandIn<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    int status { 0 };
    std::string headers;
    std::string bytes;
};

class Environment final : public StandIn<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override
    {
        auto& made = responses.emplace_back(std::make_unique<Response>());
        made->status = status;
        made->headers = narrow(headers ? headers : L"");
        if (content) {
            char chunk[4096];
            ULONG got = 0;
            while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0)
                made->bytes.append(chunk, got);
        }
        *response = made.get();
        made->AddRef();
        return S_OK;
    }
    std::vector<std::unique_ptr<Response>> responses;
};

class MessageArgs final : public StandIn<StubICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::string source, std::string message)
        : source(widen(source))
        , message(widen(message))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override
    {
        *value = co_task_copy(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override
    {
        *value = co_task_copy(message);
        return S_OK;
    }
    std::wstring source;
    std::wstring message;
};

class Request final : public StandIn<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override
    {
        *value = co_task_copy(uri);
        return S_OK;
    }
    std::wstring uri;
};

class ResourceArgs final : public StandIn<StubICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::string uri) { request.uri = widen(uri); }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override
    {
        *value = &request;
        request.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override
    {
        response = static_cast<Response*>(value);
        return S_OK;
    }
    Request request;
    Response* response { nullptr };
};

class NavigationArgs final : public StandIn<StubICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::string uri)
        : uri(widen(uri))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override
    {
        *value = co_task_copy(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancelled = value != FALSE;
        return S_OK;
    }
    std::wstring uri;
    bool cancelled { false };
};

class LoadingArgs final : public StandIn<StubICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {};

// The view: it keeps every handler the glue subscribes, so that the test
// can raise its events, and records scripts, filters, navigations and the
// messages posted to the page.
class View final : public StandIn<StubICoreWebView2, IID_ICoreWebView2> {
public:
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override
    {
        *value = &settings;
        settings.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        scripts.push_back(narrow(script));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        filters.push_back(narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        navigated.push_back(narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override
    {
        posted.push_back(json::parse(narrow(message)));
        return S_OK;
    }

#define BRK_KEEP_HANDLER(event, Handler, slot)                                                      \
    HRESULT STDMETHODCALLTYPE add_##event(Handler* handler, EventRegistrationToken* token) override \
    {                                                                                               \
        slot = handler;                                                                             \
        handler->AddRef();                                                                          \
        token->value = ++subscribed;                                                                \
        return S_OK;                                                                                \
    }                                                                                               \
    HRESULT STDMETHODCALLTYPE remove_##event(EventRegistrationToken) override                       \
    {                                                                                               \
        if (slot)                                                                                   \
            slot->Release();                                                                        \
        slot = nullptr;                                                                             \
        --subscribed;                                                                               \
        return S_OK;                                                                                \
    }
    BRK_KEEP_HANDLER(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, on_message)
    BRK_KEEP_HANDLER(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, on_resource)
    BRK_KEEP_HANDLER(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, on_navigation)
    BRK_KEEP_HANDLER(ContentLoading, ICoreWebView2ContentLoadingEventHandler, on_loading)
    BRK_KEEP_HANDLER(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
    BRK_KEEP_HANDLER(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, on_permission)
    BRK_KEEP_HANDLER(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, on_process_failed)
#undef BRK_KEEP_HANDLER

    Settings settings;
    std::vector<std::string> scripts;
    std::vector<std::string> filters;
    std::vector<std::string> navigated;
    std::vector<json> posted;
    long long subscribed { 0 };
    ICoreWebView2WebMessageReceivedEventHandler* on_message { nullptr };
    ICoreWebView2WebResourceRequestedEventHandler* on_resource { nullptr };
    ICoreWebView2NavigationStartingEventHandler* on_navigation { nullptr };
    ICoreWebView2ContentLoadingEventHandler* on_loading { nullptr };
    ICoreWebView2NewWindowRequestedEventHandler* on_new_window { nullptr };
    ICoreWebView2PermissionRequestedEventHandler* on_permission { nullptr };
    ICoreWebView2ProcessFailedEventHandler* on_process_failed { nullptr };
};

std::vector<EmbeddedFile> const page_files = {
    { "index.html", "<!doctype html><title>page</title>" },
    { "assets/index.js", "console.log(1);" },
};

// The glue over a stand-in view, attached, with the bridge and page server
// it uses in the window.
struct Glued {
    HeadlessHost host;
    std::vector<Command> commands = brokerly::test::bridge_test_commands();
    BridgeHost bridge { host, origin, commands };
    PageServer pages { page_files };
    View view;
    Environment environment;
    std::optional<std::string> failed_start;
    std::unique_ptr<WebViewGlue> glue;

    Glued()
    {
        GlueOptions options;
        options.origin = origin;
        options.document_scripts = { "/* bridge */", "/* constants */" };
        options.on_start_failed = [this](std::string cause) { failed_start = std::move(cause); };
        glue = std::make_unique<WebViewGlue>(&view, &environment, bridge, pages, std::move(options));
        auto const attached = glue->attach();
        EXPECT_FALSE(attached) << *attached;
    }

    // Posts a message from the page at `source` and waits until the view
    // has been sent `count` messages.
    void message(std::string const& source, std::string const& text, std::size_t count = 1)
    {
        MessageArgs args(source, text);
        ASSERT_TRUE(view.on_message);
        view.on_message->Invoke(&view, &args);
        host.pump_until([&] { return view.posted.size() >= count; }, std::chrono::seconds(10));
    }
};

}

TEST(WebViewGlue, SetsTheViewUpBeforeThePageLoads)
{
    Glued glued;
    EXPECT_EQ(glued.view.scripts, (std::vector<std::string> { "/* bridge */", "/* constants */" }));
    EXPECT_EQ(glued.view.filters, (std::vector<std::string> { "brokerly://app/*" }));
    for (auto const& [what, value] : glued.view.settings.set) {
        bool const wanted = what == "script" || what == "web messages";
        EXPECT_EQ(value, wanted) << what;
    }
    EXPECT_EQ(glued.view.settings.set.size(), 5u);

    glued.glue->show_page();
    EXPECT_EQ(glued.view.navigated, (std::vector<std::string> { "brokerly://app/index.html" }));

    // Its handlers go with it.
    glued.glue.reset();
    EXPECT_EQ(glued.view.subscribed, 0);
    EXPECT_EQ(glued.view.on_message, nullptr);
}

TEST(WebViewGlue, AnswersEachCallWithItsNumber)
{
    Glued glued;
    glued.message("brokerly://app/index.html", R"({"kind":"invoke","id":7,"name":"echo","args":"{\"value\":{\"a\":[1,2]}}"})");
    glued.message("brokerly://app/index.html", R"({"kind":"invoke","id":8,"name":"later","args":"{}"})", 2);
    glued.message("brokerly://app/index.html", R"({"kind":"invoke","id":9,"name":"no_such_command","args":"{}"})", 3);
    ASSERT_EQ(glued.view.posted.size(), 3u);
    EXPECT_EQ(glued.view.posted[0], json::parse(R"({"id":7,"answer":{"j":"{\"a\":[1,2]}"}})"));
    EXPECT_EQ(glued.view.posted[1], json::parse(R"({"id":8,"answer":"from a task"})"));
    EXPECT_EQ(glued.view.posted[2]["id"], 9);
    EXPECT_TRUE(glued.view.posted[2]["answer"].contains("e"));
}

TEST(WebViewGlue, RefusesCallsFromAnyOtherOrigin)
{
    for (std::string const source : { "https://example.com/index.html", "brokerly://app.evil/index.html", "brokerly://appx/", "" }) {
        Glued glued;
        glued.message(source, R"({"kind":"invoke","id":1,"name":"echo","args":"{\"value\":{}}"})");
        ASSERT_EQ(glued.view.posted.size(), 1u) << source;
        EXPECT_EQ(glued.view.posted[0], json::parse(R"({"id":1,"answer":{"e":"the command bridge is not available here"}})")) << source;
    }
}

TEST(WebViewGlue, ServesThePageFilesWithTheirHeaders)
{
    Glued glued;
    ASSERT_TRUE(glued.view.on_resource);
    ResourceArgs script("brokerly://app/assets/index.js");
    glued.view.on_resource->Invoke(&glued.view, &script);
    ASSERT_NE(script.response, nullptr);
    EXPECT_EQ(script.response->status, 200);
    EXPECT_EQ(script.response->bytes, "console.log(1);");
    EXPECT_NE(script.response->headers.find("Content-Type: text/javascript; charset=utf-8"), std::string::npos) << script.response->headers;
    EXPECT_NE(script.response->headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << script.response->headers;
    EXPECT_NE(script.response->headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << script.response->headers;

    ResourceArgs missing("brokerly://app/assets/nothing.js");
    glued.view.on_resource->Invoke(&glued.view, &missing);
    ASSERT_NE(missing.response, nullptr);
    EXPECT_EQ(missing.response->status, 404);
    EXPECT_TRUE(missing.response->bytes.empty());
}

TEST(WebViewGlue, CancelsNavigationAwayFromThePage)
{
    Glued glued;
    ASSERT_TRUE(glued.view.on_navigation);
    struct Case {
        char const* uri;
        bool cancelled;
    };
    for (auto const& [uri, cancelled] : std::vector<Case> {
             { "brokerly://app/index.html", false },
             { "brokerly://app/index.html#settings", false },
             { "https://example.com/", true },
             { "brokerly://app.example.com/index.html", true },
             { "file:///C:/Windows/win.ini", true },
             { "brokerly://app", true },
         }) {
        NavigationArgs args(uri);
        glued.view.on_navigation->Invoke(&glued.view, &args);
        EXPECT_EQ(args.cancelled, cancelled) << uri;
    }
}

TEST(WebViewGlue, SendsEventsOnceThePageHasCommitted)
{
    Glued glued;
    glued.glue->deliver_event("scan-file-changed", R"({"path":"early"})");
    EXPECT_TRUE(glued.view.posted.empty());

    LoadingArgs loading;
    ASSERT_TRUE(glued.view.on_loading);
    glued.view.on_loading->Invoke(&glued.view, &loading);
    glued.glue->deliver_event("scan-file-changed", R"({"path":"C:\\Games\\Brokerly.lua"})");
    ASSERT_EQ(glued.view.posted.size(), 1u);
    EXPECT_EQ(glued.view.posted[0], json::parse(R"({"event":"scan-file-changed","payload":{"path":"C:\\Games\\Brokerly.lua"}})"));
}
