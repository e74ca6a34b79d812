#pragma once
// The one symbol the launcher looks up in the GUI module (liborvane_shell.so beside the executable), and
// what crosses between the two.
//
// The launcher carries its own copy of the C++ library, linked statically (and of libgcc); the module is
// linked against the shared ones, and each side has its own copies of our static libraries and of their
// global state. What crosses is the entry's arguments and its exit status, nothing else:
// - `configuration`: built by the launcher, read and copied by the module, never changed or freed by it;
// - `guard`: built by the launcher; the module only calls its virtual member functions, so the code that
//   runs is the launcher's copy, on the launcher's own object; the listener thread it starts calls back
//   into the module through the std::function the module handed it (the module is never unloaded);
// - `argc`, `argv` as the launcher received them, and the int the entry returns.
// That is sound because both sides are compiled from the same headers by the same compiler in one build
// (one layout of every type, std::string and std::function included) and both allocate through the C
// library's one malloc. No exception crosses (the entry is noexcept), and no type is compared or cast
// across the boundary (each side's type information is its own).
//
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
                                  int argc, char** argv) noexcept;
