#pragma once
// Where the running program's executable is, as one absolute path with symbolic links resolved: the
// launcher finds its GUI module beside it and the updater finds the bundle it replaces.

#include <filesystem>

#include "base/error.hpp"

namespace orvane {

// macOS: _NSGetExecutablePath, then realpath (the first may give a path through symbolic links or
// relative to the launch folder). Linux: /proc/self/exe. Failure: ErrorKind::Io with the system's text.
// Any thread.
Result<std::filesystem::path> executable_path();

}  // namespace orvane
