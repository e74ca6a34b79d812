#pragma once
// How the update chain talks to the network: one record that the updater's setup fills once and the offer carries
// on to the download, so that the archive is fetched exactly as the manifest was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.hpp"

namespace orvane::update {

// The updater's five switches (see config::UpdateSwitches); the transport reads the first three.
using UpdateSwitches = config::UpdateSwitches;

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};
// In the order sent or received; names keep their letter case.
using HttpHeaders = std::vector<HttpHeader>;

// The first header called `name` (compared without regard to ASCII case), or nullptr.
const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name);

struct Transport {
    // Sent as User-Agent: the update component's own product token, e.g. "orvane-updater/0.1.5".
    std::string user_agent;
    // insecure_transport admits plain http (first request and redirects); accept_invalid_certs and
    // accept_invalid_hostnames turn the matching TLS check off. All off in every build meant for users.
    UpdateSwitches switches;
    // TEST ONLY: trust exactly the certificates in this PEM file instead of the system's trust store.
    // Certificates are still checked; nothing in the product sets this.
    std::optional<std::string> test_ca_file;

    friend bool operator==(const Transport&, const Transport&) = default;
};

}  // namespace orvane::update
