#pragma once
// The updater's setup: everything one check (and the download and installation after it) needs, prepared
// once from the updater settings, the product version and the running executable when the update task
// starts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "config/configuration.hpp"
#include "update/check/manifest.hpp"
#include "update/net/transport.hpp"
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

struct UpdaterSetup {
    std::vector<url::Url> endpoints;  // never empty after preparation
    std::string public_key;
    SemVer current_version;
    VersionRule version_rule;
    // User agent ("orvane-updater/<current version>"), the five switches and the test CA (never in the
    // product).
    Transport transport;
    std::string os_name;
    std::string arch;
    std::string bundle_type;
    std::filesystem::path app_bundle_path;
    // The identifier the bundle at app_bundle_path, and the top folder of an archive installed over it,
    // must carry (from the build configuration). Empty when prepared from bare settings.
    std::string bundle_identifier;
    // A manifest larger than this is refused instead of being read into memory without bound.
    std::size_t max_manifest_bytes = k_max_manifest_bytes;
};

// The running executable's path (base/executable_path.hpp). Failure: ErrorKind::Io with the system's text.
Result<std::filesystem::path> current_executable_path();

// The executable's parent folder, or, when that folder's path contains "Contents/MacOS", the folder two
// levels above it (the application bundle). Failure (ErrorKind::Config):
// "Failed to determine updater package extract path." when a parent is missing.
Result<std::filesystem::path> app_bundle_path_for(const std::filesystem::path& executable);

// The endpoint templates parsed as URLs, in order: the one place they are parsed, once per run, when the
// updater facility starts, before the application shows anything; what follows is given the parsed URLs.
// This is where an endpoint that is not https is refused (with insecure transport off).
// Failure (ErrorKind::Config): "The configured updater endpoint must use a secure protocol like `https`.",
// or "the updater endpoint `<text>` is not a valid URL: <the URL parser's error>". Thread-safe (pure).
Result<std::vector<url::Url>> parse_update_endpoints(const config::UpdaterSettings& settings);

// From the endpoints as parse_update_endpoints gave them, the key and switches of `settings`, the product
// version and the executable. Failure: "Updater does not have any endpoints set." (ErrorKind::Config), or
// the app bundle path's failure. Thread-safe (pure).
Result<UpdaterSetup> prepare_updater_setup(std::vector<url::Url> endpoints, const config::UpdaterSettings& settings,
                                           const SemVer& current_version, const std::filesystem::path& executable);

// From the build configuration, its endpoints as parse_update_endpoints gave them, and the running
// executable (or `executable` when given). Failure: as above, or the executable path's I/O error.
Result<UpdaterSetup> prepare_updater_setup(const config::Configuration& config, std::vector<url::Url> endpoints,
                                           std::optional<std::filesystem::path> executable = std::nullopt);

}  // namespace orvane::update
