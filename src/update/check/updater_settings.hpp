#pragma once
// The "updater" entry of the build configuration's facility settings, read and validated. Loading it is
// part of startup: an endpoint that is not https (with insecure transport off) stops the application.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "url/url.hpp"

namespace orvane::update {

// The facility's five switches; absent settings are off, and every build meant for users leaves them off.
struct UpdateSwitches {
    bool insecure_transport = false;        // "insecureTransport": endpoints may use a scheme other than https
    bool accept_invalid_certs = false;      // "acceptInvalidCertificates"
    bool accept_invalid_hostnames = false;  // "acceptInvalidHostnames"
    bool require_signed_version = false;    // "requireSignedVersion"
    bool allow_downgrades = false;          // "allowDowngrades": any other version counts as an update

    friend bool operator==(const UpdateSwitches&, const UpdateSwitches&) = default;
};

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
