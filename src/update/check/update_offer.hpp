#pragma once
// The update offer: what the check found (a newer version and the download for this machine) together
// with everything the download and the installation need from the updater's setup. Owned by the update task.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/check/date_time.hpp"
#include "update/net/transport.hpp"

namespace orvane::update {

struct UpdateOffer {
    std::string version;           // announced version, canonical text (no leading "v")
    std::string current_version;   // running version, canonical text
    std::optional<DateTime> date;  // "pub_date"
    std::optional<std::string> notes;
    std::string download_url;  // the chosen entry's "url", as the URL parser writes it back
    std::string signature;     // the chosen entry's "signature" (Base64 of a minisign signature file)

    // Copied from the updater's setup: the archive is fetched exactly as the manifest was.
    std::string os_name;
    std::filesystem::path app_bundle_path;
    std::string bundle_identifier;
    std::string public_key;
    Transport transport;

    nlohmann::json manifest;  // the whole manifest as received
};

}  // namespace orvane::update
