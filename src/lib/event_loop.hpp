#pragma once
// The end of the application's event loop as the process's exit status.

#include "shell/shell.hpp"

namespace orvane::app {

// The exit status of a start that failed: building the application or its setup step.
inline constexpr int k_failure_status = 101;

// Runs `app`'s event loop. Returns 0 when it ended normally; when the setup step failed, writes "Failed to
// setup app: error encountered during setup hook: <error text>" as one line to standard error and returns
// k_failure_status. Main thread.
int run_event_loop(shell::Application& app);

}  // namespace orvane::app
