#pragma once
// Atomic exchange of two paths on one file system: after success each path names what the other did.

#include <filesystem>

#include "base/error.hpp"

namespace orvane::update {

// renameat2(RENAME_EXCHANGE) on Linux, renamex_np(RENAME_SWAP) on macOS. Both paths must exist on the
// same file system. Fails with the system's error: EINVAL/ENOTSUP where the file system cannot exchange,
// EACCES/EPERM (ErrorKind::PermissionDenied) where the caller may not change a parent directory.
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::update
