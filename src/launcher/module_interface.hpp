#pragma once
// The one symbol the launcher looks up in the GUI module (liborvane_shell.so beside the executable).
// The launcher owns both objects for the whole call: the configuration outlives the module's event loop,
// and the guard is destroyed (lock released, socket removed) only after the entry returns.

namespace orvane::config {
class Configuration;
}
namespace orvane::instance {
class Guard;
}

#define ORVANE_MODULE_ENTRY "orvane_module_main"

// Runs the application on the calling (main) thread and returns the process's exit status.
using OrvaneModuleEntry = int (*)(const orvane::config::Configuration* configuration, orvane::instance::Guard* guard,
                                  int argc, char** argv);
