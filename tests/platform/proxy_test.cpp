#include "platform/proxy.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace brokerly;
using namespace brokerly::platform;

TEST(ProxyAddress, ReadsTheFormsSettingsHold)
{
    struct Case {
        char const* name;
        char const* text;
        char const* peer;
        char const* user;
        char const* password;
    };
    Case const cases[] = {
        { "scheme, host and port", "http://proxy.example:3128", "proxy.example:3128", "", "" },
        { "upper case scheme, trailing slash", "HTTP://proxy.example:8080/", "proxy.example:8080", "", "" },
        { "no port", "http://proxy.example", "proxy.example:80", "", "" },
        { "bare host and port", "10.0.0.1:3128", "10.0.0.1:3128", "", "" },
        { "IPv6 literal", "http://[::1]:3128", "[::1]:3128", "", "" },
        { "credentials, percent-encoded", "http://ann:p%40ss%3Aw@proxy.example:3128", "proxy.example:3128", "ann", "p@ss:w" },
        { "user alone", "http://ann@proxy.example:3128", "proxy.example:3128", "ann", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = parse_proxy_address(c.text);
        ASSERT_TRUE(proxy) << proxy.error();
        EXPECT_EQ(proxy->peer(), c.peer);
        EXPECT_EQ(proxy->address(), std::string("http://") + c.peer);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
    }
}

TEST(ProxyAddress, RefusesWhatCannotBeTunnelledThroughWithoutQuotingIt)
{
    constexpr char const* invalid = "the proxy address is not a valid http:// address";
    EXPECT_ERROR(parse_proxy_address("socks5://ann:hunter22@proxy.example:1080"), "only http:// proxies are supported");
    EXPECT_ERROR(parse_proxy_address("https://proxy.example:443"), "only http:// proxies are supported");
    EXPECT_ERROR(parse_proxy_address("http://ann:hunter22@proxy.example:99999"), invalid);
    EXPECT_ERROR(parse_proxy_address("http://ann:hunter%2@proxy.example:3128"), invalid);
    EXPECT_ERROR(parse_proxy_address("http://proxy.example:3128/path"), invalid);
    EXPECT_ERROR(parse_proxy_address("http://:3128"), invalid);
    EXPECT_ERROR(parse_proxy_address("http://bad host:3128"), invalid);
}

TEST(ProxyTexts, NeverCarryTheCredentials)
{
    auto proxy = parse_proxy_address("http://ann:hunter22@proxy.example:3128");
    ASSERT_TRUE(proxy);
    for (auto const& text : { proxy_refused_text(*proxy, 407), proxy_refused_text(*proxy, 403),
             proxy_unreachable_text(*proxy, "Connection refused"), proxy_intercepted_text(*proxy), proxy->address() }) {
        EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
        EXPECT_EQ(text.find("ann"), std::string::npos) << text;
    }
    EXPECT_EQ(proxy_refused_text(*proxy, 403), "the proxy at proxy.example:3128 refused the connection: it answered with status 403");
}

TEST(ProxySettingsList, PicksTheEntryForTheScheme)
{
    EXPECT_EQ(proxy_list_entry("proxy.example:3128", "https"), "proxy.example:3128");
    EXPECT_EQ(proxy_list_entry("http=a:1;https=b:2", "https"), "b:2");
    EXPECT_EQ(proxy_list_entry("HTTP=a:1 HTTPS=b:2", "https"), "b:2");
    EXPECT_EQ(proxy_list_entry("c:3;https=b:2", "https"), "b:2");
    EXPECT_EQ(proxy_list_entry("http=a:1;ftp=f:21", "https"), std::nullopt);
    EXPECT_EQ(proxy_list_entry("", "https"), std::nullopt);
}

TEST(ProxySettingsList, BypassesTheHostsItNames)
{
    struct Case {
        char const* list;
        char const* host;
        bool bypassed;
    };
    Case const cases[] = {
        { "<local>", "intranet", true },
        { "<local>", "api.brokerly.example", false },
        { "*.brokerly.example", "API.Brokerly.example", true },
        { "*.brokerly.example", "brokerly.example", false },
        { "10.*;127.0.0.1", "127.0.0.1", true },
        { "10.*, 192.168.*", "10.1.2.3", true },
        { "https://api.brokerly.example", "api.brokerly.example", true },
        { "", "api.brokerly.example", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(proxy_bypassed(c.list, c.host), c.bypassed);
    }
}
