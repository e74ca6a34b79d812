#pragma once
// The "updater" entry of the build configuration's facility settings, read and validated. Loading it is
// part of startup: an endpoint that is not https (with insecure transport off) stops the application.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "url/url.hpp"

namespace orvane::update {

// The switches, read from "insecureTransport", "acceptInvalidCertificates", "acceptInvalidHostnames",
// "requireSignedVersion" and "allowDowngrades".
using UpdateSwitches = config::UpdateSwitches;

struct UpdaterSettings {
    std::vector<url::Url> endpoints;  // templates, in order; may be empty (preparation then fails)
    std::string pubkey;               // Base64 of a minisign public-key file
    UpdateSwitches switches;
};

// Reads `{"endpoints": [...], "pubkey": "...", <switches>}`. Failure: ErrorKind::Config, with
// "The configured updater endpoint must use a secure protocol like `https`." for a non-https endpoint,
// otherwise a message naming the member that is missing, of the wrong type or not a URL.
// Thread-safe (pure).
Result<UpdaterSettings> load_updater_settings(const nlohmann::json& settings);

}  // namespace orvane::update
