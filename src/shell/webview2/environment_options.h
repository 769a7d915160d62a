#pragma once

#include "shell/webview2/com.h"

#include <WebView2.h>
#include <string>

namespace brokerly::shell::webview2 {

// The options of the web view's environment: the page's own `scheme`
// registered (secure, with an authority, so that `brokerly://app` is an
// origin of its own), and any browser arguments of a test build.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring browser_arguments, char const* scheme);

}
