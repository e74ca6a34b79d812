#pragma once
// The application's entry: assembles the window shell with its facilities (single-instance guard, URL
// opener, updater settings, in that order), runs its event loop, and builds the menu bar, the main window
// and the startup update task in the setup step.

#include "config/configuration.hpp"
#include "instance/guard.hpp"

namespace orvane::app {

// Runs the application on the calling thread, which must be the process's main thread, until its event
// loop ends. `configuration` must stay alive until this returns. `guard` is the primary instance's guard
// (its listener is started here, calling back on a worker) or null to run unguarded; it must outlive this
// call. Command-line arguments are ignored.
// Returns the process's exit status: 0 when the loop ended normally, 101 after "<product> could not
// start: ..." (building failed) or "Failed to setup app: ..." (the setup step failed) on standard error.
int run_application(const config::Configuration& configuration, instance::Guard* guard, int argc, char** argv);

}  // namespace orvane::app
