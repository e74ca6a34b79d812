#include "base/executable_path.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace orvane {

Result<std::filesystem::path> executable_path()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // -1, with the size needed
    std::string buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail_errno(ENAMETOOLONG);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(buffer.c_str(), nullptr), &std::free);
    if (!resolved) return fail_errno();
    return std::filesystem::path(resolved.get());
#else
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail_errno(ec.value());
    return path;
#endif
}

}  // namespace orvane
