#pragma once
// The update facility: everything one check (and the download and installation after it) needs, prepared
// once from the updater settings, the product version and the running executable.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "config/configuration.hpp"
#include "update/check/http_client.hpp"
#include "update/check/manifest.hpp"
#include "update/check/updater_settings.hpp"
#include "url/url.hpp"

namespace orvane::update {

// Operating-system name, architecture and bundle type of this build: "linux"/"darwin", the architecture
// the program was compiled for ("x86_64", "aarch64"), "app".
std::string_view build_os_name();
std::string_view build_arch();
std::string_view build_bundle_type();

// Decides whether the announced version is an update for the running one.
using VersionRule = std::function<bool(const SemVer& current, const ReleaseManifest& manifest)>;

// Newer in semantic-version order (build metadata breaks ties); with allow_downgrades, any difference.
VersionRule default_version_rule(const UpdateSwitches& switches);

inline constexpr std::size_t k_max_manifest_bytes = 1024 * 1024;

struct UpdateFacility {
    std::vector<url::Url> endpoints;  // never empty after preparation
    std::string public_key;
    SemVer current_version;
    UpdateSwitches switches;
    VersionRule version_rule;
    HttpHeaders extra_headers;                        // none in this program
    std::optional<std::chrono::milliseconds> timeout;  // none in this program
    std::optional<std::string> proxy;                 // none: the environment decides
    std::string os_name;
    std::string arch;
    std::string bundle_type;
    std::filesystem::path app_bundle_path;
    // The identifier the bundle at app_bundle_path, and the top folder of an archive installed over it,
    // must carry (from the build configuration). Empty when prepared from bare settings.
    std::string bundle_identifier;
    std::string user_agent;  // "orvane-updater/<current version>"
    // A manifest larger than this is refused instead of being read into memory without bound.
    std::size_t max_manifest_bytes = k_max_manifest_bytes;
    // TEST ONLY: CA bundle the HTTP client trusts instead of the system's. Nothing in the product sets it.
    std::optional<std::string> test_ca_file;
    // Stops the requests made on the facility's behalf (the owner of the update worker sets it).
    std::stop_token stop;
};

// Options for the HTTP client of a request on behalf of `facility`: its user agent, certificate and
// host-name switches, timeout, proxy and test CA. max_body_bytes is left for the caller.
HttpClientOptions http_client_options(const UpdateFacility& facility);

// The running executable's path (/proc/self/exe on Linux). Failure: ErrorKind::Io with the system's text.
Result<std::filesystem::path> current_executable_path();

// The executable's parent folder, or, when that folder's path contains "Contents/MacOS", the folder two
// levels above it (the application bundle). Failure (ErrorKind::Config):
// "Failed to determine updater package extract path." when a parent is missing.
Result<std::filesystem::path> app_bundle_path_for(const std::filesystem::path& executable);

// From loaded settings. Failure: "Updater does not have any endpoints set." (ErrorKind::Config), or the
// app bundle path's failure. Thread-safe (pure).
Result<UpdateFacility> prepare_update_facility(const UpdaterSettings& settings, const SemVer& current_version,
                                               const std::filesystem::path& executable);

// From the build configuration and the running executable (or `executable` when given).
// Failure: the settings' validation error, the executable path's I/O error, or the above.
Result<UpdateFacility> prepare_update_facility(const config::Configuration& config,
                                               std::optional<std::filesystem::path> executable = std::nullopt);

}  // namespace orvane::update
