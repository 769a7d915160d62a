#include "platform/proxy.h"

#include <proxy.h>

#include <mutex>

namespace brokerly::platform {

namespace {

// libproxy reads the environment (https_proxy, no_proxy and their upper
// case forms) and, where its modules are installed, the desktop's settings
// and configuration scripts. One factory serves the process: making one
// loads those modules.
std::mutex factory_mutex;

pxProxyFactory* factory()
{
    static pxProxyFactory* const made = px_proxy_factory_new();
    return made;
}

struct ProxyList {
    char** entries { nullptr };
    ~ProxyList() { px_proxy_factory_free_proxies(entries); }
};

}

std::optional<ProxyServer> system_proxy_for(std::string_view url)
{
    std::string const address(url);
    ProxyList list;
    {
        std::lock_guard lock(factory_mutex);
        if (!factory())
            return std::nullopt;
        list.entries = px_proxy_factory_get_proxies(factory(), address.c_str());
    }
    // The list is in order of preference; "direct://" ends the search, and
    // kinds of proxy the transports cannot tunnel through are passed over.
    for (char** entry = list.entries; entry && *entry; ++entry) {
        std::string_view const candidate(*entry);
        if (candidate.starts_with("direct://"))
            return std::nullopt;
        if (auto proxy = parse_proxy_address(candidate))
            return std::move(*proxy);
    }
    return std::nullopt;
}

std::string proxy_in_use(std::string_view url)
{
    auto proxy = system_proxy_for(url);
    return proxy ? proxy->address() : "none";
}

}
