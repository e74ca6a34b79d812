#pragma once
// The startup update task: once per run, right after the main window exists, a background worker asks
// the update endpoint for a newer version and, if one is announced, downloads, verifies and installs it
// over the application bundle on disk, for the next launch. It is silent: every failure is discarded,
// nothing is shown or logged, and the running application is never restarted.

#include "config/configuration.hpp"
#include "update/install/privileged_runner.hpp"  // PostToMain

namespace orvane::update {

// Schedules the task on a detached worker thread and returns at once; no handle is kept, so nobody waits
// for it, cancels it or learns its outcome. Call once, from the setup step on the main thread.
// `configuration` is copied; `post_to_main` carries the privileged step's job to the main thread where a
// platform needs that (macOS). Never throws; if no thread can be started the task simply does not run.
void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main);

}  // namespace orvane::update
