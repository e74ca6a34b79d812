#pragma once
// Moves the calling process into a mount namespace of its own with an empty /tmp, so that a test can use
// the fixed instance-socket paths below /tmp without meeting a running application's. Paths below the old
// /tmp that the test still needs (a checkout or build folder placed there) are bound back at the same
// place. Needs root; call before any thread starts.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"

namespace orvane::test {

inline bool enter_private_tmp(const std::vector<std::filesystem::path>& keep)
{
    namespace fs = std::filesystem;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // The old /tmp stays reachable through this descriptor once the new one covers it.
    UniqueFd old_tmp(::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!old_tmp) return false;
    std::vector<fs::path> below_tmp;
    for (const auto& path : keep) {
        std::error_code ec;
        auto real = fs::canonical(path, ec);
        if (ec) continue;
        auto relative = real.lexically_relative("/tmp");
        if (!relative.empty() && *relative.begin() != "..") below_tmp.push_back(relative);
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
    for (const auto& relative : below_tmp) {
        const auto source = fs::path("/proc/self/fd") / std::to_string(old_tmp.get()) / relative;
        const auto target = fs::path("/tmp") / relative;
        std::error_code ec;
        if (fs::is_directory(source, ec)) {
            fs::create_directories(target, ec);
        } else {
            fs::create_directories(target.parent_path(), ec);
            UniqueFd touch(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace orvane::test
