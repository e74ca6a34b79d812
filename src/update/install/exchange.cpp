#include "update/install/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

namespace orvane::update {

Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b)
{
#if defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) return fail_errno();
    return {};
#elif defined(__linux__)
    // Through syscall(): glibc 2.36 declares renameat2, but older C libraries do not.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail_errno();
    return {};
#else
    (void)a;
    (void)b;
    return fail_errno(ENOTSUP);
#endif
}

}  // namespace orvane::update
