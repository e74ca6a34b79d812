/*
 * Checks which URLs may load in a window, go to the system or be downloaded, and what a page is
 * told when its command is refused. Inputs are parsed first, because the decision functions take a
 * Url, and the text expected at the system is the parsed URL's serialisation. A small helper turns
 * a decision into the list of strings handed over, so the tests compare outcomes and not only enum
 * values. The navigation and download tables use the compiled hosts, while one test swaps in
 * unrelated ones to show that the rules follow the settings.
 */
#include "policy/policy.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::policy {
namespace {

using url::Url;

// What a window acting on `action` hands to the system: the URL's serialisation, or nothing.
std::vector<std::string> handed_to_system(Decision action, const Url& url)
{
    // Allow and a plain refusal both give an empty list, so the tests check Allow separately.
    if (action == Decision::OpenExternally) return {url.href()};
    return {};
}

config::NavigationHosts default_hosts()
{
    auto c = config::Configuration::create(config::compiled_build_values());
    EXPECT_TRUE(c);
    return c->navigation_hosts();
}

Url parsed(std::string_view text)
{
    auto u = Url::parse(text);
    EXPECT_TRUE(u) << text << ": " << (u ? "" : u.error().message);
    return u ? *u : *Url::parse("about:invalid");
}

// One row for the navigation and new-window tables. There are three outcomes: loaded, refused but
// opened by the system, and refused with nothing opened.
struct NavigationCase {
    const char* input;
    bool allowed;
    std::optional<const char*> opened;  // the text the opener receives, if any
};

TEST(DecideNavigation, InAppLoadsExternalGoesToTheSystemOtherIsDropped)
{
    const NavigationCase cases[] = {
        {"https://app.orvane.example/", true, std::nullopt},
        {"https://admin.orvane.example/users", true, std::nullopt},
        {"https://orvane.example/", true, std::nullopt},
        {"https://checkout.stripe.com/pay", true, std::nullopt},
        {"https://m.stripe.network/inner.html", true, std::nullopt},
        {"orvane://localhost/index.html", true, std::nullopt},
        {"about:blank", true, std::nullopt},
        {"data:text/plain,x", true, std::nullopt},
        // Refused with an external scheme: handed over as the parser's serialisation, not the page's text.
        {"https://EVIL.net/a b", false, "https://evil.net/a%20b"},
        {"https://app.orvane.example@evil.net/", false, "https://app.orvane.example@evil.net/"},
        {"http://app.orvane.example/", false, "http://app.orvane.example/"},
        {"HTTPS://Stripe.COM:443/x", false, "https://stripe.com/x"},
        {"mailto:Someone@Example.com?subject=a b", false, "mailto:Someone@Example.com?subject=a%20b"},
        {"otpauth://totp/Orvane:alice?secret=JBSWY3DP", false, "otpauth://totp/Orvane:alice?secret=JBSWY3DP"},
        {"https://x/$(touch /tmp/pwned)", false, "https://x/$(touch%20/tmp/pwned)"},
        // Refused and not external: nothing happens at all.
        {"tel:+15551234567", false, std::nullopt},
        {"file:///etc/passwd", false, std::nullopt},
        {"javascript:alert(1)", false, std::nullopt},
        {"slack://open", false, std::nullopt},
    };
    const auto hosts = default_hosts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = parsed(c.input);
        const auto action = decide_navigation(url, hosts);
        EXPECT_EQ(action == Decision::Allow, c.allowed);
        const auto opened = handed_to_system(action, url);
        // The streamed opened.front() is evaluated only if the check fails, which means that the
        // list has an element.
        if (c.opened)
            EXPECT_EQ(opened, std::vector<std::string>{*c.opened});
        else
            EXPECT_TRUE(opened.empty()) << opened.front();
    }
}

TEST(DecideNavigation, EveryRefusedFrameLoadOpensOnce)
{
    const auto hosts = default_hosts();
    const Url frame = parsed("https://ads.example.net/frame");
    std::vector<std::string> opened;
    // The same URL is decided twice to show that nothing is remembered: a repeated load is handed
    // over again, once per load.
    for (int load = 0; load < 2; ++load) {
        const auto action = decide_navigation(frame, hosts);
        EXPECT_NE(action, Decision::Allow);
        for (auto& text : handed_to_system(action, frame)) opened.push_back(text);
    }
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ads.example.net/frame", "https://ads.example.net/frame"}));
}

TEST(DecideNewWindow, AlwaysDenyAndOpenOnlyExternalSchemes)
{
    const NavigationCase cases[] = {
        // The in-app test takes no part: even the client app opens in the system browser.
        {"https://app.orvane.example/report", false, "https://app.orvane.example/report"},
        {"https://EVIL.net/a b", false, "https://evil.net/a%20b"},
        {"http://orvane.localhost/", false, "http://orvane.localhost/"},
        {"mailto:a@b.example", false, "mailto:a@b.example"},
        {"otpauth://totp/x?secret=A", false, "otpauth://totp/x?secret=A"},
        {"about:blank", false, std::nullopt},
        {"blob:https://app.orvane.example/0f3c", false, std::nullopt},
        {"data:text/html,x", false, std::nullopt},
        {"orvane://localhost/index.html", false, std::nullopt},
        {"tel:+15551234567", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = parsed(c.input);
        // No hosts are passed, so this decision cannot tell an in-app URL from another and goes by
        // the scheme.
        const auto action = decide_new_window(url);
        // Holds for every row, which is why the table's `allowed` field is not read in this test.
        EXPECT_NE(action, Decision::Allow);
        const auto opened = handed_to_system(action, url);
        if (c.opened)
            EXPECT_EQ(opened, std::vector<std::string>{*c.opened});
        else
            EXPECT_TRUE(opened.empty());
    }
}

TEST(DecideDownload, OnlyInAppUrlsDownload)
{
    // The answer is a plain yes or no: a refused download is not offered to the system, even for
    // https. The in-app rules apply, so the client host needs https and the bare stripe.com is
    // outside.
    const std::pair<const char*, bool> cases[] = {
        {"https://app.orvane.example/export.csv", true},
        {"blob:https://app.orvane.example/0f3c", true},
        {"blob:https://evil.net/0f3c", true},  // a blob URL is in-app whatever origin it names
        {"data:text/csv,a,b", true},
        {"orvane://localhost/mark.png", true},
        {"https://evil.net/payload.exe", false},
        {"http://app.orvane.example/export.csv", false},
        {"https://stripe.com/receipt.pdf", false},
        {"file:///etc/passwd", false},
    };
    const auto hosts = default_hosts();
    for (const auto& [input, allowed] : cases) EXPECT_EQ(decide_download(parsed(input), hosts), allowed) << input;
}

TEST(IsInAppUrl, HostRulesFollowTheSettings)
{
    // None of these names occurs in the compiled settings, so a rule with a built-in host would
    // give a wrong answer below.
    config::NavigationHosts hosts{
        .asset_scheme = "shell",
        .asset_host = "shell.localhost",
        .product_domain = "product.test",
        .provider_checkout_host = "pay.elsewhere.test",  // not under the provider domain: rule 3d alone admits it
        .provider_billing_host = "billing.provider.test",
        .provider_hooks_host = "hooks.provider.test",
        .provider_domain = "provider.test",
        .provider_network_domain = "provider.net",
    };
    // The product domain admits itself and its subdomains at any depth. The two provider domains
    // admit subdomains but not themselves, and the checkout host matches exactly, so
    // x.pay.elsewhere.test is out. The asset host is admitted over http, and the asset scheme with
    // any host.
    const std::pair<const char*, bool> cases[] = {
        {"https://product.test/", true},       {"https://deep.app.product.test/", true},
        {"https://orvane.example/", false},    {"https://app.orvane.example/", false},
        {"https://pay.elsewhere.test/", true}, {"https://x.pay.elsewhere.test/", false},
        {"https://elsewhere.test/", false},    {"https://a.provider.test/", true},
        {"https://provider.test/", false},     {"https://a.provider.net/", true},
        {"https://provider.net/", false},      {"http://shell.localhost/", true},
        {"http://orvane.localhost/", false},   {"shell://anything/", true},
        {"orvane://localhost/", false},
    };
    for (const auto& [input, in_app] : cases) EXPECT_EQ(is_in_app_url(parsed(input), hosts), in_app) << input;
}

TEST(IsInAppUrl, CompiledOverloadUsesThisBuildsHosts)
{
    for (const char* input : {"https://app.orvane.example/", "https://evil.net/", "http://orvane.localhost/x",
                              "https://checkout.stripe.com/", "https://stripe.com/", "tel:1"}) {
        const Url u = parsed(input);
        // This shows only that the two overloads agree; the two checks after the loop pin down
        // actual answers.
        EXPECT_EQ(is_in_app_url(u), is_in_app_url(u, default_hosts())) << input;
    }
    EXPECT_TRUE(is_in_app_url(parsed("https://admin.orvane.example/")));
    // The name ends in "orvane.example" but with no dot before it, so a bare suffix comparison
    // would wrongly let it in.
    EXPECT_FALSE(is_in_app_url(parsed("https://evilorvane.example/")));
}

TEST(RefusePageCommand, PluginCommandsAreNotAllowedOthersNotFound)
{
    // The prefix that counts is "plugin:" with its colon and in lower case, so "plugin" and
    // "Plugin:opener|open_url" are merely not found. The name goes into the text unchanged, which
    // leaves two blanks in a row when it is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
        {"plugin:webview|print", "Command plugin:webview|print not allowed by ACL"},
        {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        {"foo", "Command foo not found"},
        {"", "Command  not found"},
        {"Plugin:opener|open_url", "Command Plugin:opener|open_url not found"},
        {"plugin", "Command plugin not found"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(refuse_page_command(name), text);
}

}  // namespace
}  // namespace orvane::policy
