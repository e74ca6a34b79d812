#pragma once
// The startup update task: once per run, right after the main window exists, a background worker asks
// the update endpoint for a newer version and, if one is announced, downloads, verifies and installs it
// over the application bundle on disk, for the next launch. It is silent: every failure is discarded,
// nothing is shown or logged, and the running application is never restarted.

#include <filesystem>
#include <optional>
#include <string>

#include "config/configuration.hpp"
#include "update/install/privileged_runner.hpp"  // PostToMain

namespace orvane::update {

// Schedules the task on a detached worker thread and returns at once; no handle is kept, so nobody waits
// for it, cancels it or learns its outcome. Call once, from the setup step on the main thread.
// `configuration` is copied; `post_to_main` carries the privileged step's job to the main thread where a
// platform needs that (macOS). Never throws; if no thread can be started the task simply does not run.
void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main);

// TEST ONLY: what a test puts in place of the running program's own facts. The product passes none.
struct StartupTaskOverrides {
    std::optional<std::filesystem::path> executable;  // instead of the running executable
    std::optional<std::string> test_ca_file;          // CA bundle trusted instead of the system's
};

// start_startup_update_task with test overrides.
void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main,
                               StartupTaskOverrides overrides);

// The task's body, run synchronously on the calling (worker) thread: prepare the facility, check, then
// download, verify and install with callbacks that do nothing. Every failure ends it quietly.
void run_startup_update_task(const config::Configuration& configuration, const PostToMain& post_to_main,
                             const StartupTaskOverrides& overrides = {});

}  // namespace orvane::update
