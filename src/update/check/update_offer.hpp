#pragma once
// The update offer: what the check found (a newer version and the download for this machine) together
// with everything the download and the installation need from the facility. Owned by the update task.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "update/check/date_time.hpp"
#include "update/check/http_client.hpp"
#include "update/check/updater_settings.hpp"

namespace orvane::update {

struct UpdateOffer {
    std::string version;          // announced version, canonical text (no leading "v")
    std::string current_version;  // running version, canonical text
    std::optional<DateTime> date;  // "pub_date"
    std::optional<std::string> notes;
    std::string download_url;  // the chosen entry's "url", as the URL parser writes it back
    std::string signature;     // the chosen entry's "signature" (Base64 of a minisign signature file)

    // Copied from the facility.
    std::string os_name;
    std::filesystem::path app_bundle_path;
    std::string bundle_identifier;
    HttpHeaders extra_headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    UpdateSwitches switches;
    std::string public_key;
    std::string user_agent;  // the update component's own token, e.g. "orvane-updater/0.1.5"
    // TEST ONLY: CA bundle the HTTP client trusts instead of the system's (see HttpClientOptions).
    std::optional<std::string> test_ca_file;
    // Stops the download and an installation that has not begun its swap.
    std::stop_token stop;

    nlohmann::json manifest;  // the whole manifest as received

    // Options for an HTTP client built "exactly as the check does": user agent, certificate and host-name
    // switches, timeout, proxy, test CA. max_body_bytes is left unlimited for the caller to set.
    HttpClientOptions http_client_options() const
    {
        HttpClientOptions o;
        o.user_agent = user_agent;
        o.accept_invalid_certs = switches.accept_invalid_certs;
        o.accept_invalid_hostnames = switches.accept_invalid_hostnames;
        o.timeout = timeout;
        o.proxy = proxy;
        o.ca_file = test_ca_file;
        o.stop = stop;
        return o;
    }
};

}  // namespace orvane::update
