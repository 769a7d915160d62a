#include "platform/proxy.h"

#include "core/handle.h"
#include "platform/http1.h"
#include "platform/windows/wide_text.h"

#include <chrono>
#include <mutex>
#include <vector>

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

namespace brokerly::platform {

namespace {

// WinHTTP hands out its texts in memory the caller frees with GlobalFree.
using GlobalText = Handle<wchar_t, GlobalFree>;

std::string utf8_of(GlobalText const& text)
{
    return text ? to_utf8(text.get()) : std::string();
}

using InternetHandle = Handle<void, WinHttpCloseHandle>;

struct UserSettings {
    GlobalText auto_config_url;
    GlobalText proxy;
    GlobalText bypass;
    bool auto_detect { false };
};

bool read_user_settings(UserSettings& settings)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return false;
    settings.auto_detect = config.fAutoDetect;
    settings.auto_config_url.reset(config.lpszAutoConfigUrl);
    settings.proxy.reset(config.lpszProxy);
    settings.bypass.reset(config.lpszProxyBypass);
    return true;
}

struct Choice {
    std::optional<ProxyServer> proxy;
    bool automatic { false };
};

// What a configuration script, or the one detection finds, names for the
// address. Nothing found counts as no proxy, as browsers fall back to.
std::optional<ProxyServer> automatic_proxy_for(UserSettings const& settings, std::wstring const& url, std::string_view host)
{
    InternetHandle session(WinHttpOpen(L"Brokerly-sync", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options {};
    if (settings.auto_config_url) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.auto_config_url.get();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info {};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info))
        return std::nullopt;
    GlobalText const proxy(info.lpszProxy);
    GlobalText const bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy_bypassed(utf8_of(bypass), host))
        return std::nullopt;
    auto entry = proxy_list_entry(utf8_of(proxy), "https");
    if (!entry)
        return std::nullopt;
    auto parsed = parse_proxy_address(*entry);
    return parsed ? std::optional<ProxyServer>(std::move(*parsed)) : std::nullopt;
}

// Detection and configuration scripts take time (Windows turns detection on
// by default), so what they chose for a host is kept a few minutes, as
// browsers do, rather than asked again for every request.
std::optional<ProxyServer> remembered_automatic_proxy_for(UserSettings const& settings, std::wstring const& url, std::string const& host)
{
    struct Remembered {
        std::string key;
        std::optional<ProxyServer> proxy;
        std::chrono::steady_clock::time_point until;
    };
    static std::mutex mutex;
    static std::vector<Remembered> remembered;
    std::string const key = utf8_of(settings.auto_config_url) + "\n" + host;
    auto const now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        std::erase_if(remembered, [&](Remembered const& r) { return r.until <= now; });
        for (auto const& r : remembered) {
            if (r.key == key)
                return r.proxy;
        }
    }
    auto proxy = automatic_proxy_for(settings, url, host);
    std::lock_guard lock(mutex);
    remembered.push_back({ key, proxy, now + std::chrono::minutes(5) });
    return proxy;
}

Choice choose_proxy(std::string_view url)
{
    auto address = parse_https_address(url);
    auto wide_url = to_wide(url);
    UserSettings settings;
    if (!address || !wide_url || !read_user_settings(settings))
        return {};
    if (settings.auto_config_url || settings.auto_detect)
        return { remembered_automatic_proxy_for(settings, *wide_url, address->host), true };
    if (!settings.proxy || proxy_bypassed(utf8_of(settings.bypass), address->host))
        return {};
    auto entry = proxy_list_entry(utf8_of(settings.proxy), "https");
    if (!entry)
        return {};
    auto parsed = parse_proxy_address(*entry);
    if (!parsed)
        return {};
    return { std::move(*parsed), false };
}

}

std::optional<ProxyServer> system_proxy_for(std::string_view url)
{
    return choose_proxy(url).proxy;
}

std::string proxy_in_use(std::string_view url)
{
    Choice const choice = choose_proxy(url);
    std::string const named = choice.proxy ? choice.proxy->address() : "none";
    return choice.automatic ? "automatic (" + named + ")" : named;
}

}
