#pragma once
// Running the privileged move's shell command with administrator rights, behind one interface so that
// each platform asks the user its own way (and tests can approve or cancel without a prompt).

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/post_to_main.hpp"
#include "base/stop_token.hpp"

namespace orvane::update {

class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;

    // Shell text of a command that tries to exchange the two paths appended to it atomically and prints
    // "swapped" on success or "failed" otherwise (see compose_privileged_command).
    virtual std::string swap_invocation() const = 0;

    // Asks the user for administrator rights and runs `shell_command` with them, through /bin/sh.
    // Blocks the calling worker until the command has finished; never call it on the main thread.
    // Succeeds only when the command ran and exited with status 0; a cancelled or refused prompt, a
    // failing command or a platform that cannot ask at all are failures.
    virtual Status run_as_administrator(const std::string& shell_command) = 0;
};

// The platform's runner. macOS: the AppleScript "do shell script ... with administrator privileges" run
// through OSAKit in a job posted with `post_to_main`. Linux: `pkexec /bin/sh -c <command>` (polkit),
// only when pkexec exists and a display is set; the swap is done by the orvane-exchange helper installed
// beside the running executable, or, without it, left to the command's two-move branch.
// `stop`: on macOS, a job that has not begun on the main thread when a stop is requested never runs, and
// the run fails like a cancel (run_on_main_thread, main_thread_job.hpp); a job the main thread has begun is
// waited for. pkexec, once started, is always waited for.
std::unique_ptr<PrivilegedRunner> make_system_privileged_runner(PostToMain post_to_main, StopToken stop = {});

}  // namespace orvane::update
