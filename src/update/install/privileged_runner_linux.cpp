/*
 * Runs a shell command as root on Linux by handing it to pkexec, and supplies the quoted command
 * that starts the exchange helper installed beside the running program. Both paths accept only a
 * regular, executable file. The runner keeps no state, so its two methods can be called in either
 * order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/posix_io.hpp"
#include "base/try.hpp"
#include "update/install/privileged_command.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

namespace {

bool is_executable_file(const std::filesystem::path& path)
{
    // A directory also passes X_OK, where it means search permission, hence the S_ISREG test. stat
    // follows symbolic links, so a link to a program counts.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path find_in_search_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
        // Empty entries are skipped, not taken as the current directory: "/usr/bin::/bin" tries 0
        // to 8, skips 9, tries 10 to 14, then ends at 15.
        if (end > at && is_executable_file(candidate)) return candidate;
        at = end + 1;
    }
    return {};
}

class PkexecRunner final : public PrivilegedRunner {
public:
    std::string swap_invocation() const override
    {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            auto helper = self.parent_path() / "orvane-exchange";
            if (is_executable_file(helper)) return shell_quote(helper.string());
        }
        // Without the helper the two-move branch of the command does the work.
        return "/bin/sh -c 'echo failed'";
    }

    Status run_as_administrator(const std::string& shell_command) override
    {
        // With no display there is no polkit agent to ask, and pkexec would fall back to the terminal.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            return fail(ErrorKind::PermissionDenied, "no display to ask for administrator rights on");
        auto pkexec = find_in_search_path("pkexec");
        if (pkexec.empty()) return fail(ErrorKind::PermissionDenied, "pkexec is not installed");

        // The whole command is one argument, so only the elevated shell parses it. This blocks
        // until pkexec exits, prompt included.
        const auto status = ORVANE_TRY(spawn_and_wait(
            {.arguments = {pkexec.string(), "/bin/sh", "-c", shell_command}, .standard_input = k_null_input}));
        if (exited_cleanly(status)) return {};
        // A dismissed prompt and a failing command both end here, indistinguishable to the caller.
        return fail(ErrorKind::PermissionDenied, "the administrator command did not succeed");
    }
};

}  // namespace

std::unique_ptr<PrivilegedRunner> make_system_privileged_runner(PostToMain, StopToken)
{
    return std::make_unique<PkexecRunner>();
}

}  // namespace orvane::update
