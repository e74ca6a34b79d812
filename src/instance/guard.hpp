#pragma once
// Single-instance guard. One running instance per user: a second launch connects to the instance socket
// ("/tmp/" + bundle identifier with '.' and '-' as '_' + "_si.sock"), writes its launch message
// (working directory, two NUL bytes, the arguments joined by NUL) and exits 0; the running instance reads it
// on a worker thread and calls the second-launch callback, one launch at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::instance {

enum class Acquire {
    Primary,    // this process holds the instance and will listen
    Forwarded,  // the launch was handed to the running instance: exit 0 now
    Unguarded,  // run without a guard (neither forwards nor listens)
};

// Called on the listener's worker thread, never on two threads at once.
using SecondLaunchCallback = std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

class Guard {
public:
    // Decides the launch. `arguments` is the process's argument list, program path first. Call it on the main
    // thread before other threads start: binding changes the process's umask for a moment. Never fails: every
    // trouble (a socket or lock of another user, a path too long for a socket, no lock within about 2 s) ends
    // in Unguarded. Forwarded means the launch message was written to a listener of our own user.
    static std::unique_ptr<Guard> acquire(std::string_view bundle_identifier,
                                          const std::vector<std::string>& arguments);

    // Orderly exit: stops listening, removes our socket, releases the lock. A process that ends through
    // exit() without destroying its guard (AppKit's terminate: does so) still gets its socket removed, by an
    // exit handler; the lock goes with the process.
    virtual ~Guard() = default;
    virtual Acquire state() const = 0;
    // Primary only (a no-op otherwise, and after the first call): starts the listener worker that calls
    // `callback` for each launch, one at a time, in the order their messages complete; launches that came
    // before wait in the socket's backlog. Connections of other users, messages over 64 KiB, senders silent
    // for 3 s and non-UTF-8 messages are dropped.
    virtual void start_listener(SecondLaunchCallback callback) = 0;
};

// "/tmp/" + identifier with every '.' and '-' replaced by '_' + "_si.sock".
std::string socket_path_for(std::string_view bundle_identifier);

}  // namespace orvane::instance
