#pragma once
// The startup update task: once per run, right after the main window exists, a background worker asks
// the update endpoint for a newer version and, if one is announced, downloads, verifies and installs it
// over the application bundle on disk, for the next launch. It is silent: every failure is discarded,
// nothing is shown or logged, and the running application is never restarted.
//
// It does nothing at all, not even a request, unless the folder it would replace is recognisably this
// application's bundle: a "*.app" whose Info.plist names the build's bundle identifier, or a folder holding
// the identity file that the bundle assembly writes. An executable copied into a bin folder or run from
// the build tree therefore never updates. On macOS it also does nothing while the bundle runs translocated
// or from a read-only volume, where no update could ever be installed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/post_to_main.hpp"
#include "base/stop_token.hpp"
#include "config/configuration.hpp"
#include "update/task/update_worker.hpp"
#include "url/url.hpp"

namespace orvane::update {

// TEST ONLY: what a test puts in place of the running program's own facts. The product passes none.
struct StartupTaskOverrides {
    std::optional<std::filesystem::path> executable;  // instead of the running executable
    std::optional<std::string> test_ca_file;          // CA bundle trusted instead of the system's
};

// Schedules the task on `worker` and returns at once. Call once, from the setup step on the main thread;
// the caller keeps `worker` and stops it at quit (UpdateWorker::stop_within). `configuration` is copied;
// `endpoints` are its update endpoints as parse_update_endpoints gave them when the updater facility
// started. `post_to_main` carries the privileged step's job to the main thread where a platform needs that
// (macOS). Fails only when the worker cannot start; the update is then tried again at the next launch.
Status start_startup_update_task(UpdateWorker& worker, const config::Configuration& configuration,
                                 std::vector<url::Url> endpoints, PostToMain post_to_main,
                                 StartupTaskOverrides overrides = {});

// Ok when `bundle` may be replaced by an update of the application `identifier`: it carries that
// identity and (macOS) is neither translocated nor on a read-only volume. Otherwise why not.
Status check_update_target(const std::filesystem::path& bundle, std::string_view identifier);

// The task's body, run synchronously on the calling (worker) thread: prepare the updater's setup, check that its
// bundle path is an update target, check for an update, then download, verify and install with callbacks
// that do nothing. Every failure ends it quietly. A stop requested through `stop` ends the check or the
// download within about a second and the installation at its next archive entry, unless its swap has begun.
void run_startup_update_task(const config::Configuration& configuration, std::vector<url::Url> endpoints,
                             const PostToMain& post_to_main, const StartupTaskOverrides& overrides = {},
                             StopToken stop = {});

}  // namespace orvane::update
