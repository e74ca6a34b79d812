#pragma once
// The end of the application's event loop as the process's exit status.

#include "base/exit_status.hpp"
#include "shell/shell.hpp"

namespace orvane::app {

// Runs `app`'s event loop. Returns 0 when it ended normally; when the setup step failed, writes "Failed to
// setup app: error encountered during setup hook: <error text>" as one line to standard error and returns
// k_startup_failure_status. Main thread.
int run_event_loop(shell::Application& app);

}  // namespace orvane::app
