#pragma once
// The few POSIX patterns every layer needs, written once: a call retried while a signal interrupts it,
// a write that does not stop half-way, a folder made with its missing parents, and a child process run to
// its end.

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane {

// Calls `call` again for as long as it fails with EINTR; returns its last result (errno stays set).
template <class Call>
auto retry_eintr(Call&& call)
{
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

// A pipe whose two ends are closed on exec: fds[0] reads, fds[1] writes. Atomic on Linux (pipe2); macOS
// has no pipe2, so there a thread that spawns between the two calls could pass the ends on.
// Failure: the system's error.
Status make_cloexec_pipe(int (&fds)[2]);

// Writes all of `data` to `fd`, through short writes and interruptions.
// Failure: the system's error of the write that failed.
Status write_all(int fd, std::string_view data);

// write_all for a connected socket: a peer that has gone fails the write with EPIPE instead of raising
// SIGPIPE (MSG_NOSIGNAL; macOS has no such flag, so there the socket must carry SO_NOSIGPIPE).
Status send_all(int socket, std::string_view data);

// mkdir -p: makes `folder` and each missing parent with `mode` (reduced by the umask); folders that exist
// keep theirs. Failures are not reported: they are left for whatever uses the folder next to meet.
void make_folders(const std::string& folder, mode_t mode);

struct SpawnRequest {
    std::vector<std::string> arguments;  // arguments[0] names the program
    bool search_path = false;            // look the program up in PATH, as a shell would
    // Standard input: -1 keeps ours, k_null_input gives /dev/null, any other value is a descriptor to read.
    int standard_input = -1;
    // Told the child's pid once it runs, before the wait (e.g. so a signal handler can pass a signal on).
    std::function<void(pid_t)> started;
};
inline constexpr int k_null_input = -2;

// Starts the program and waits for it to end. Returns its wait status (WIFEXITED and friends apply).
// Failure: the system's error when it cannot be started or waited for.
Result<int> spawn_and_wait(const SpawnRequest& request);

// True when a wait status says the program exited with status 0.
bool exited_cleanly(int wait_status);

}  // namespace orvane
