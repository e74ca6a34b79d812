#pragma once
// Installation of a verified update archive over the application bundle on disk.
//
// The archive is unpacked into a staging directory on the bundle's file system, which is then exchanged
// with the bundle in one atomic rename. Where the file system cannot exchange, the bundle is moved aside
// into a backup directory and the staging directory moved in, with a way back. Where the user may not
// change the bundle's folder, the same moves are retried once with administrator rights. Whatever fails,
// the user is never left without a copy of the previous application: either the bundle path holds a
// complete bundle (old or new) or the previous bundle is at the place the failure message names.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

// The points an installation passes, in order; the last three are alternatives to each other.
enum class InstallStep {
    DeviceRead,              // the bundle's device number is known
    WorkingBaseChosen,       // temporary directory or the bundle's parent
    DirectoriesCreated,      // backup and staging directories exist
    Unpacked,                // the archive is in the staging directory
    StagingReady,            // staging directory set to 0755
    Exchanged,               // atomic exchange done: the bundle path holds the new bundle
    MovedAside,              // two-move path: the old bundle is in the backup directory
    MovedIntoPlace,          // two-move path: the staging directory is at the bundle path
    PrivilegedMoveApproved,  // the administrator command succeeded
    Touched,                 // `touch` ran on the bundle path
};

struct InstallPaths {
    std::filesystem::path bundle;
    std::filesystem::path working_base;
    std::filesystem::path backup;  // backup directory; the old bundle goes to its "current_app"
    std::filesystem::path staging;
};

// Called after each step that was reached. For tests only (to stop or disturb an installation at a
// named point); production callers leave it empty.
using InstallObserver = std::function<void(InstallStep, const InstallPaths&)>;

struct InstallOptions {
    // Asks for administrator rights after a permission-denied move; null means nobody can ask, which
    // fails like a cancelled prompt.
    PrivilegedRunner* runner = nullptr;
    InstallObserver after_step;
    // The identifier that both the bundle and the archive's top folder must carry (read as the bundle's
    // layout says: Info.plist of an "*.app", else the identity file). The product always sets it; only
    // tests of the archive handling itself leave it empty, which checks no identity.
    std::string bundle_identifier;
    // Noticed between archive entries and once more before the swap; a swap that has begun is finished.
    StopToken stop;
};

// " (previous version)" inserted before the extension of the bundle's file name:
// "Orvane.app" -> "Orvane (previous version).app", "Orvane" -> "Orvane (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle);

// Installs the gzip/tar `archive` (already verified) over the bundle directory at `bundle`.
// Synchronous, on a worker thread: the privileged step may wait for the main thread.
// Failures (every one leaves the bundle path holding a complete bundle, or the previous bundle at the
// named place; the temporary directories are removed unless one holds the previous bundle):
//   ErrorKind::Config when `bundle` does not carry options.bundle_identifier (nothing has been touched);
//   ErrorKind::Archive when the archive's top folder does not carry it (before anything is swapped);
//   ErrorKind::Stopped when options.stop was requested before the swap began;
//   ErrorKind::Io / PermissionDenied with the system's error text for a failed file-system operation;
//   ErrorKind::Io "temp directory is not on the same mount point as the app";
//   ErrorKind::Archive for an archive that cannot be read or holds a refused entry;
//   ErrorKind::PermissionDenied "Failed to move the new app into place" when the privileged move failed;
//   ErrorKind::Io "failed to install the update and to restore the previous app, which was left at <path>".
Status install_bundle(const std::filesystem::path& bundle, std::span<const std::byte> archive,
                      const InstallOptions& options);

}  // namespace orvane::update
