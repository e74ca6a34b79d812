// Parses arbitrary bytes as a URL, alone and against bases (the part after the first '\n', which the parser
// itself strips, serves as the caller's base). Whatever parses must serialise to a text that parses back to
// the same serialisation, and the navigation predicates must answer for it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "policy/policy.hpp"
#include "url/url.hpp"

namespace {

using orvane::url::Url;

const orvane::config::NavigationHosts k_hosts{
    .asset_scheme = "orvane",
    .asset_host = "orvane.localhost",
    .product_domain = "orvane.example",
    .provider_checkout_host = "checkout.stripe.com",
    .provider_billing_host = "billing.stripe.com",
    .provider_hooks_host = "hooks.stripe.com",
    .provider_domain = "stripe.com",
    .provider_network_domain = "stripe.network",
};

void check(const Url& url)
{
    auto again = Url::parse(url.href());
    if (!again || again->href() != url.href()) std::abort();
    if (url.scheme().empty() || url.href().compare(0, url.scheme().size() + 1, std::string(url.scheme()) + ":") != 0)
        std::abort();
    if ((url.scheme() == "http" || url.scheme() == "https") && (!url.host() || url.host()->empty())) std::abort();
    bool in_app = orvane::policy::is_in_app_url(url, k_hosts);
    bool external = orvane::policy::has_external_scheme(url);
    if (in_app && external && url.scheme() != "http" && url.scheme() != "https") std::abort();
}

void parse_and_check(std::string_view input, const Url* base)
{
    auto url = Url::parse(input, base);
    if (url) check(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Url k_bases[] = {
        *Url::parse("https://app.orvane.example/a/b?q#f"),
        *Url::parse("file:///C:/dir/file"),
        *Url::parse("sc://host/p/q"),
        *Url::parse("mailto:someone@example.com"),
    };
    std::string_view input(reinterpret_cast<const char*>(data), size);
    parse_and_check(input, nullptr);
    for (const Url& base : k_bases) parse_and_check(input, &base);

    std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        auto base = Url::parse(input.substr(newline + 1));
        if (base) parse_and_check(input.substr(0, newline), &*base);
    }
    return 0;
}
