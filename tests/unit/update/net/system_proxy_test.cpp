// The environment's precedence over the system's proxy settings, the entry chosen from a resolver's answer,
// and the proxy forms libcurl is given.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update/net/system_proxy.hpp"

namespace orvane::update {
namespace {

constexpr const char* k_proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "ftp_proxy",  "no_proxy",    "NO_PROXY"};

// Clears every proxy variable for the test and puts the process's own values back afterwards.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : k_proxy_variables) {
            if (const char* v = std::getenv(name)) m_saved[name] = v;
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const char* name : k_proxy_variables) ::unsetenv(name);
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::string> m_saved;
};

TEST_F(ProxyEnvironment, TheEnvironmentNamesAProxyAsLibcurlReadsIt)
{
    struct Case {
        const char* variable;  // nullptr: none set
        const char* value;
        const char* url;
        bool names_proxy;
    };
    const Case cases[] = {
        {nullptr, nullptr, "https://app.orvane.example/x", false},
        {"https_proxy", "http://p:3128", "https://app.orvane.example/x", true},
        {"HTTPS_PROXY", "http://p:3128", "https://app.orvane.example/x", true},
        {"https_proxy", "http://p:3128", "http://app.orvane.example/x", false},  // another scheme's proxy
        {"http_proxy", "http://p:3128", "http://app.orvane.example/x", true},
        {"HTTP_PROXY", "http://p:3128", "http://app.orvane.example/x", false},  // libcurl ignores it
        {"all_proxy", "socks5://p:1080", "https://app.orvane.example/x", true},
        {"ALL_PROXY", "socks5://p:1080", "http://app.orvane.example/x", true},
        {"https_proxy", "", "https://app.orvane.example/x", false},  // empty is unset
        {"no_proxy", "*", "https://app.orvane.example/x", false},    // exempts, names none
        {"ftp_proxy", "http://p:3128", "https://app.orvane.example/x", false},
        {"https_proxy", "http://p:3128", "HTTPS://app.orvane.example/x", true},  // scheme in any case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(none)") + " for " + c.url);
        if (c.variable) ::setenv(c.variable, c.value, 1);
        EXPECT_EQ(environment_names_proxy(c.url), c.names_proxy);
        if (c.variable) ::unsetenv(c.variable);
    }
}

TEST(CurlProxyForm, ResolverAnswersBecomeWhatLibcurlSpeaks)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"HTTP://proxy.example:8080", "http://proxy.example:8080"},
        {"http://user:secret@proxy.example:8080", "http://user:secret@proxy.example:8080"},
        {"https://proxy.example:443", "https://proxy.example:443"},
        {"socks://proxy.example:1080", "socks5h://proxy.example:1080"},
        {"socks5://proxy.example:1080", "socks5h://proxy.example:1080"},
        {"socks4://proxy.example:1080", "socks4://proxy.example:1080"},
        {"socks4a://proxy.example:1080", "socks4a://proxy.example:1080"},
        {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
        {"direct://", std::nullopt},
        {"ftp://proxy.example:21", std::nullopt},
        {"proxy.example:3128", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [answer, form] : cases) EXPECT_EQ(curl_proxy_form(answer), form) << answer;
}

TEST(ChooseProxy, TheFirstUsableEntryUnlessDirectComesFirst)
{
    struct Case {
        std::vector<const char*> answers;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{"direct://", "http://proxy.example:3128"}, std::nullopt},
        {{"ftp://proxy.example:21", "http://proxy.example:3128"}, "http://proxy.example:3128"},
        {{"http://proxy.example:3128", "direct://"}, "http://proxy.example:3128"},
        {{"ftp://proxy.example:21", "direct://", "socks://proxy.example:1080"}, std::nullopt},
        {{"socks://proxy.example:1080", "http://proxy.example:3128"}, "socks5h://proxy.example:1080"},
        {{"ftp://proxy.example:21"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string list;
        for (const char* a : c.answers) list += std::string(a) + " ";
        EXPECT_EQ(choose_proxy(c.answers), c.chosen) << "[" << list << "]";
    }
}

}  // namespace
}  // namespace orvane::update
