#pragma once
// The build configuration: one immutable record of identity, page policy, start-page source and update
// settings, built once at startup from values compiled into the program. Safe to read from any thread.

#include <array>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/semver.hpp"

namespace orvane::config {

// The product's hosts. Every other place takes a host from here.
struct HostSettings {
    std::string product_domain;     // e.g. orvane.example
    std::string client_app_origin;  // "https://" + client app host, no port, no trailing slash
    std::string admin_app_origin;   // "https://" + admin app host

    std::string_view client_app_host() const;
    std::string_view admin_app_host() const;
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

// The update facility's five switches. Absent settings are off, and every build meant for users leaves
// them off.
struct UpdateSwitches {
    bool insecure_transport = false;        // endpoints and archives may use a scheme other than https
    bool accept_invalid_certs = false;      // no certificate check
    bool accept_invalid_hostnames = false;  // no host-name check
    bool require_signed_version = false;    // a signature must name the version it was signed for
    bool allow_downgrades = false;          // any other version counts as an update

    friend bool operator==(const UpdateSwitches&, const UpdateSwitches&) = default;
};

struct PackageMetadata {
    std::string name;
    std::string description;
    std::string authors;
};

// The raw values a configuration is built from: the compiled defaults, or any other set (tests).
struct BuildValues {
    std::string product_name;
    std::string version;
    std::string bundle_identifier;
    std::string product_domain;
    std::string client_app_host;
    std::string admin_app_host;
    std::string asset_scheme;
    std::string provider_checkout_host;
    std::string provider_billing_host;
    std::string provider_hooks_host;
    std::string provider_domain;
    std::string provider_network_domain;
    std::string update_pubkey;
    // When empty, the endpoint template is derived from the client app host.
    std::string update_endpoint;
    PackageMetadata package;
};

BuildValues compiled_build_values();

// "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;
//  connect-src <client app origin>" on one line.
std::string compose_content_security_policy(std::string_view client_app_origin);

// "https://<client host>/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}"
std::string compose_update_endpoint_template(std::string_view client_app_host);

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
    // Relative to the folder of the configuration; the start page's entry is "index.html".
    std::string_view start_page_folder() const { return "../loader"; }
    const std::array<std::string_view, 5>& icon_set() const { return k_icon_set; }
    // Facility name -> JSON settings; this build has exactly one entry, "updater".
    const std::map<std::string, nlohmann::json>& facility_settings() const { return m_facility_settings; }
    const nlohmann::json& updater_settings() const { return m_facility_settings.at("updater"); }
    const PackageMetadata& package() const { return m_package; }

private:
    Configuration() = default;

    std::string m_product_name;
    std::string m_version_text;
    SemVer m_version;
    std::string m_bundle_identifier;
    HostSettings m_hosts;
    NavigationHosts m_navigation;
    std::string m_csp;
    std::map<std::string, nlohmann::json> m_facility_settings;
    PackageMetadata m_package;
};

// The configuration of this build, from the compiled values.
Result<Configuration> compiled_configuration();

}  // namespace orvane::config
