#pragma once
// The build configuration: one immutable record of identity, page policy, start-page source and update
// settings, built once at startup from values compiled into the program. Safe to read from any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"

namespace orvane::config {

// The product's hosts. Every other place takes a host from here.
struct HostSettings {
    std::string product_domain;     // e.g. orvane.example
    std::string client_app_origin;  // "https://" and the client app host; no port, no trailing slash
    std::string admin_app_origin;   // "https://" and the admin app host
    std::string client_app_host;    // the client app origin's host
    std::string admin_app_host;     // the admin app origin's host
};

// The hosts and schemes the navigation allow-list decides with.
struct NavigationHosts {
    std::string asset_scheme;  // scheme serving the start page, e.g. "orvane"
    std::string asset_host;    // asset scheme + ".localhost"
    std::string product_domain;
    std::string provider_checkout_host;
    std::string provider_billing_host;
    std::string provider_hooks_host;
    std::string provider_domain;
    std::string provider_network_domain;
};

// The updater's five switches. Absent settings are off, and every build meant for users leaves
// them off.
struct UpdateSwitches {
    bool insecure_transport = false;        // endpoints and archives may use a scheme other than https
    bool accept_invalid_certs = false;      // no certificate check
    bool accept_invalid_hostnames = false;  // no host-name check
    bool require_signed_version = false;    // a signature must name the version it was signed for
    bool allow_downgrades = false;          // any other version counts as an update

    friend bool operator==(const UpdateSwitches&, const UpdateSwitches&) = default;
};

// The settings the updater starts from. The endpoints are kept as text: they are parsed, and an endpoint
// that is not https is refused, when the application starts its updater, so that building the record
// (which every launch does, a handed-over second launch included) needs no URL parser.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // endpoint templates, in the order they are tried
    std::string pubkey;                  // Base64 of a minisign public-key file
    UpdateSwitches switches;

    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// The raw values a configuration is built from: the compiled defaults, or any other set (tests).
struct BuildValues {
    std::string product_name;
    std::string version;
    std::string bundle_identifier;
    std::string product_domain;
    std::string client_app_origin;  // "https://" and a host, as the build makes it from its host setting
    std::string admin_app_origin;
    std::string asset_scheme;
    std::string provider_checkout_host;
    std::string provider_billing_host;
    std::string provider_hooks_host;
    std::string provider_domain;
    std::string provider_network_domain;
    std::string update_pubkey;
    // When empty, the endpoint template is derived from the client app origin.
    std::string update_endpoint;
    UpdateSwitches update_switches;
};

BuildValues compiled_build_values();

// "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;
//  connect-src <client app origin>" on one line.
std::string compose_content_security_policy(std::string_view client_app_origin);

// "<client app origin>/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}"
std::string compose_update_endpoint_template(std::string_view client_app_origin);

// The application bundle's icons, in this order; the build packs them, nothing reads them at run time.
inline constexpr std::array<std::string_view, 5> k_icon_set = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

class Configuration {
public:
    // Fails (ErrorKind::Config) when the version is not a semantic version.
    static Result<Configuration> create(const BuildValues& values);

    const std::string& product_name() const { return m_product_name; }
    const std::string& version_text() const { return m_version_text; }
    const SemVer& version() const { return m_version; }
    const std::string& bundle_identifier() const { return m_bundle_identifier; }
    const HostSettings& hosts() const { return m_hosts; }
    const NavigationHosts& navigation_hosts() const { return m_navigation; }
    const std::string& content_security_policy() const { return m_csp; }
    // This build: one endpoint, on the client app host; the build's update key; every switch off.
    const UpdaterSettings& updater() const { return m_updater; }

private:
    Configuration() = default;

    std::string m_product_name;
    std::string m_version_text;
    SemVer m_version;
    std::string m_bundle_identifier;
    HostSettings m_hosts;
    NavigationHosts m_navigation;
    std::string m_csp;
    UpdaterSettings m_updater;
};

// The configuration of this build, from the compiled values.
Result<Configuration> compiled_configuration();

}  // namespace orvane::config
