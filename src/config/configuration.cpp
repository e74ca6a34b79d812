#include "config/configuration.hpp"

#include "config/build_settings.hpp"

namespace orvane::config {
namespace {

// The host of an origin the build made: what follows "https://".
std::string host_of(std::string_view origin)
{
    constexpr std::string_view https = "https://";
    if (origin.starts_with(https)) origin.remove_prefix(https.size());
    return std::string(origin);
}

}  // namespace

BuildValues compiled_build_values()
{
    BuildValues v;
    v.product_name = build::product_name;
    v.version = build::version;
    v.bundle_identifier = build::bundle_identifier;
    v.product_domain = build::product_domain;
    v.client_app_origin = build::client_app_origin;
    v.admin_app_origin = build::admin_app_origin;
    v.asset_scheme = build::asset_scheme;
    v.provider_checkout_host = build::provider_checkout_host;
    v.provider_billing_host = build::provider_billing_host;
    v.provider_hooks_host = build::provider_hooks_host;
    v.provider_domain = build::provider_domain;
    v.provider_network_domain = build::provider_network_domain;
    v.update_pubkey = build::update_pubkey;
    return v;
}

// connect-src replaces default-src for connections, so pages may connect to this one origin and
// not to 'self'. The argument needs its scheme, unlike the bare host taken below.
std::string compose_content_security_policy(std::string_view client_app_origin)
{
    std::string csp =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ";
    csp += client_app_origin;
    return csp;
}

std::string compose_update_endpoint_template(std::string_view client_app_origin)
{
    std::string t(client_app_origin);
    t += "/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}";
    return t;
}

Result<Configuration> Configuration::create(const BuildValues& values)
{
    auto version = SemVer::parse(values.version);
    if (!version)
        return fail(ErrorKind::Config, "the product version \"" + values.version +
                                           "\" is not a semantic version: " + version.error().message);

    Configuration c;
    c.m_product_name = values.product_name;
    c.m_version_text = values.version;
    c.m_version = std::move(*version);
    c.m_bundle_identifier = values.bundle_identifier;
    c.m_hosts = HostSettings{
        .product_domain = values.product_domain,
        .client_app_origin = values.client_app_origin,
        .admin_app_origin = values.admin_app_origin,
        .client_app_host = host_of(values.client_app_origin),
        .admin_app_host = host_of(values.admin_app_origin),
    };
    c.m_navigation = NavigationHosts{
        .asset_scheme = values.asset_scheme,
        .asset_host = values.asset_scheme + ".localhost",
        .product_domain = values.product_domain,
        .provider_checkout_host = values.provider_checkout_host,
        .provider_billing_host = values.provider_billing_host,
        .provider_hooks_host = values.provider_hooks_host,
        .provider_domain = values.provider_domain,
        .provider_network_domain = values.provider_network_domain,
    };
    c.m_csp = compose_content_security_policy(c.m_hosts.client_app_origin);
    std::string endpoint = values.update_endpoint.empty() ? compose_update_endpoint_template(values.client_app_origin)
                                                          : values.update_endpoint;
    c.m_updater = UpdaterSettings{
        .endpoints = {std::move(endpoint)},
        .pubkey = values.update_pubkey,
        .switches = values.update_switches,
    };
    return c;
}

// Builds a new record on each call, and a compiled version that does not parse surfaces here as
// the Config error.
Result<Configuration> compiled_configuration() { return Configuration::create(compiled_build_values()); }

}  // namespace orvane::config
