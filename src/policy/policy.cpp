#include "policy/policy.hpp"

namespace orvane::policy {
namespace {

// "." + domain at the end of host, compared byte for byte (the dot keeps "evilorvane.example" out).
bool is_strict_subdomain_of(std::string_view host, std::string_view domain)
{
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

const config::NavigationHosts& compiled_hosts()
{
    // Built once from the compiled values; a configuration that does not build would already have stopped
    // the start of the program, so an empty host set (nothing in-app but blob/data/about) is only a
    // fallback that can never widen the allow-list.
    static const config::NavigationHosts hosts = [] {
        auto configuration = config::compiled_configuration();
        return configuration ? configuration->navigation_hosts() : config::NavigationHosts{};
    }();
    return hosts;
}

}  // namespace

bool is_in_app_url(const url::Url& url, const config::NavigationHosts& hosts)
{
    const std::string_view scheme = url.scheme();
    if (scheme == "blob" || scheme == "data") return true;
    if (scheme == "http") {
        auto host = url.host();
        return host && !hosts.asset_host.empty() && *host == hosts.asset_host;
    }
    if (scheme == "https") {
        auto host = url.host();
        if (!host) return false;
        const std::string_view h = *host;
        if (!hosts.product_domain.empty() &&
            (h == hosts.product_domain || is_strict_subdomain_of(h, hosts.product_domain)))
            return true;
        for (const std::string* exact :
             {&hosts.provider_checkout_host, &hosts.provider_billing_host, &hosts.provider_hooks_host})
            if (!exact->empty() && h == *exact) return true;
        if (!hosts.provider_domain.empty() && is_strict_subdomain_of(h, hosts.provider_domain)) return true;
        if (!hosts.provider_network_domain.empty() && is_strict_subdomain_of(h, hosts.provider_network_domain))
            return true;
        return false;
    }
    if (!hosts.asset_scheme.empty() && scheme == hosts.asset_scheme) return true;
    return scheme == "about";
}

bool is_in_app_url(const url::Url& url) { return is_in_app_url(url, compiled_hosts()); }

bool has_external_scheme(const url::Url& url)
{
    const std::string_view scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "otpauth";
}

Decision decide_navigation(const url::Url& url, const config::NavigationHosts& hosts)
{
    if (is_in_app_url(url, hosts)) return Decision::Allow;
    return decide_new_window(url);
}

Decision decide_new_window(const url::Url& url)
{
    return has_external_scheme(url) ? Decision::OpenExternally : Decision::Block;
}

bool decide_download(const url::Url& url, const config::NavigationHosts& hosts) { return is_in_app_url(url, hosts); }

std::string refuse_page_command(std::string_view command_name)
{
    std::string text = "Command ";
    text += command_name;
    text += command_name.starts_with("plugin:") ? " not allowed by ACL" : " not found";
    return text;
}

}  // namespace orvane::policy
