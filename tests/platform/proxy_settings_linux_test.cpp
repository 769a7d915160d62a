#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace brokerly::platform;

namespace {

// The environment is what the system's settings hold here; each test puts
// back what it found.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (char const* name : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY" }) {
            char const* value = std::getenv(name);
            m_saved.push_back({ name, value ? std::optional<std::string>(value) : std::nullopt });
            unsetenv(name);
        }
    }

    void TearDown() override
    {
        for (auto const& saved : m_saved) {
            if (saved.value)
                setenv(saved.name, saved.value->c_str(), 1);
            else
                unsetenv(saved.name);
        }
    }

private:
    struct Saved {
        char const* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> m_saved;
};

constexpr char const* service = "https://api.brokerly.example/v1/markets";

}

TEST_F(ProxyEnvironment, InUseLineNamesTheProxyWithoutItsCredentials)
{
    EXPECT_EQ(proxy_in_use(service), "none");
    setenv("https_proxy", "http://ann:hunter22@proxy.example:3128", 1);
    EXPECT_EQ(proxy_in_use(service), "http://proxy.example:3128");
    setenv("no_proxy", "api.brokerly.example", 1);
    EXPECT_EQ(proxy_in_use(service), "none");
}

TEST_F(ProxyEnvironment, KindsThatCannotBeTunnelledThroughAreLeftOut)
{
    setenv("https_proxy", "socks5://proxy.example:1080", 1);
    EXPECT_EQ(system_proxy_for(service), std::nullopt);
}
