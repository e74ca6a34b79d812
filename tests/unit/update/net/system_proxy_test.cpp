// The environment's precedence over the system's proxy settings, the entry chosen from a resolver's answer,
// the proxy forms libcurl is given, and what CFNetwork's proxy lists (a PAC file's included) say.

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

std::string describe(const ProxyAnswer& answer)
{
    switch (answer.kind) {
    case ProxyAnswer::Kind::Direct: return "direct";
    case ProxyAnswer::Kind::Proxy: return "proxy " + answer.value;
    case ProxyAnswer::Kind::RunPacUrl: return "run PAC file " + answer.value;
    case ProxyAnswer::Kind::RunPacScript: return "run PAC script " + answer.value;
    }
    return "?";
}

TEST(ReadProxyList, TheFirstUsableEntryOrAPacFileToRunOrDirect)
{
    using T = SystemProxyEntry::Type;
    struct Case {
        const char* what;
        std::vector<SystemProxyEntry> entries;
        bool from_pac;
        const char* answer;
    };
    const Case cases[] = {
        {"nothing", {}, false, "direct"},
        {"direct", {{T::Direct}}, false, "direct"},
        {"HTTP", {{T::Http, "proxy.example", 3128}}, false, "proxy http://proxy.example:3128"},
        {"HTTPS: spoken to in HTTP", {{T::Https, "proxy.example", 443}}, false, "proxy http://proxy.example:443"},
        {"SOCKS", {{T::Socks, "proxy.example", 1080}}, false, "proxy socks5h://proxy.example:1080"},
        {"IPv6 host", {{T::Http, "::1", 3128}}, false, "proxy http://[::1]:3128"},
        {"no host, then one",
         {{T::Http, "", 3128}, {T::Http, "b.example", 8080}},
         false,
         "proxy http://b.example:8080"},
        {"ports out of range",
         {{T::Http, "a.example", 0}, {T::Http, "a.example", 70000}, {T::Socks, "s.example", 1080}},
         false,
         "proxy socks5h://s.example:1080"},
        {"another type first",
         {{T::Other, "ftp.example", 21}, {T::Http, "h.example", 1}},
         false,
         "proxy http://h.example:1"},
        {"direct ends the list", {{T::Direct}, {T::Http, "proxy.example", 3128}}, false, "direct"},
        {"a PAC file",
         {{T::PacUrl, "", 0, "http://wpad.example/wpad.dat"}},
         false,
         "run PAC file http://wpad.example/wpad.dat"},
        {"a PAC script",
         {{T::PacScript, "", 0, "function FindProxyForURL(u, h) { return \"DIRECT\"; }"}},
         false,
         "run PAC script function FindProxyForURL(u, h) { return \"DIRECT\"; }"},
        {"a PAC file without its URL",
         {{T::PacUrl}, {T::Http, "h.example", 3128}},
         false,
         "proxy http://h.example:3128"},
        {"a PAC file before a proxy",
         {{T::PacUrl, "", 0, "http://wpad.example/p.pac"}, {T::Http, "h.example", 3128}},
         false,
         "run PAC file http://wpad.example/p.pac"},
        {"a PAC file's answer names a proxy",
         {{T::Http, "pac-proxy.example", 8080}, {T::Direct}},
         true,
         "proxy http://pac-proxy.example:8080"},
        {"a PAC file's answer names another PAC file",
         {{T::PacUrl, "", 0, "http://x/p.pac"}, {T::Socks, "s", 9}},
         true,
         "proxy socks5h://s:9"},
        {"a PAC file's answer: direct", {{T::Direct}, {T::Http, "h.example", 3128}}, true, "direct"},
        {"a PAC file's answer: nothing usable", {{T::Other, "ftp.example", 21}}, true, "direct"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(read_proxy_list(c.entries, c.from_pac)), c.answer) << c.what;
}

TEST(ReadProxyList, APacEvaluationRunsInShortSlicesWithinItsBoundAndNotPastAStop)
{
    using std::chrono::milliseconds;
    struct Case {
        milliseconds elapsed;
        bool stop;
        std::optional<milliseconds> slice;
    };
    const Case cases[] = {
        {milliseconds(0), false, milliseconds(250)},
        {milliseconds(4000), false, milliseconds(250)},
        {k_pac_time_bound - milliseconds(100), false, milliseconds(100)},
        {k_pac_time_bound, false, std::nullopt},
        {k_pac_time_bound + milliseconds(5000), false, std::nullopt},
        {milliseconds(0), true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pac_wait_slice(c.elapsed, c.stop), c.slice) << c.elapsed.count() << " ms, stop " << c.stop;
}

}  // namespace
}  // namespace orvane::update
