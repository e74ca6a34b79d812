#pragma once
// Unpacking an update archive (gzip-compressed tar, read straight from memory) into a staging directory.
//
// The first component of every entry path is dropped: the archive holds one top-level bundle directory
// whose own name is not used, and its content lands directly in the staging directory. Every file is
// created relative to a directory descriptor, one path component at a time with O_NOFOLLOW, so no entry
// can reach outside the staging directory, not even through a symbolic link that an earlier entry made:
// unpacking never follows a symbolic link at all.

#include <cstddef>
#include <span>

#include "base/error.hpp"
#include "base/stop_token.hpp"

namespace orvane::update {

// Unpacks `archive` into the (empty) directory open at `staging_dir_fd`. Synchronous, any thread: each
// entry is created as it is read, on the calling thread.
// Created: directories, regular files with their contents (sparse files at their full size, holes
// kept), symbolic links, and hard links whose target is an earlier entry; each keeps its
// read/write/execute bits (mode & 0777: setuid, setgid and sticky bits are dropped), whatever the umask:
// files get theirs once written, directories once everything is unpacked. Ownership and times are not
// restored.
// Refused (ErrorKind::Archive, the installation fails): data that is not gzip, a tar stream the reader
// cannot read (truncated, corrupt) or followed by anything but padding, absolute paths, ".." components,
// a path that passes through a symbolic link, a hard link whose target is not inside the staging
// directory, an entry that would replace an existing non-directory, and device, FIFO and socket entries.
// A stop requested through `stop` is noticed between entries: ErrorKind::Stopped, "the installation was
// stopped".
// On failure, what was already written stays inside the staging directory, for the caller to remove.
Status unpack_archive(std::span<const std::byte> archive, int staging_dir_fd, StopToken stop = {});

}  // namespace orvane::update
