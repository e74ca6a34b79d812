// A stand-in for the launcher that drives the single-instance guard exactly as the launcher does, and
// records what happens, one JSON object per line, in the file named by ORVANE_PROBE_LOG:
//   {"event":"state","state":"primary|forwarded|unguarded","pid":N}
//   {"event":"listening","pid":N}              the listener was started
//   {"event":"launch","arguments":[...],"directory":"...","pid":N}   a second launch reached us
//   {"event":"child","child":N,"pid":N}        the spawned long-lived child (ORVANE_PROBE_SPAWN)
//   {"event":"exit","pid":N}                   orderly exit after SIGTERM, guard destroyed
//   {"event":"quit","pid":N}                   exit() after SIGTERM with the guard alive (ORVANE_PROBE_QUIT),
//                                              as AppKit's terminate: ends a process
// Exit status: 0 after forwarding or an orderly exit, 2 when unguarded, 3 on a usage error.
// Other settings: ORVANE_PROBE_ID (bundle identifier), ORVANE_PROBE_BARRIER_FD (read to end of file before
// acquiring, so that many probes start together), ORVANE_PROBE_LISTEN_DELAY_MS (wait before listening).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance/guard.hpp"

extern char** environ;

namespace {

int g_log = -1;

void record(nlohmann::json line)
{
    line["pid"] = ::getpid();
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // One write per line on an O_APPEND descriptor: lines of concurrent probes never interleave.
    if (::write(g_log, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
}

const char* state_name(orvane::instance::Acquire state)
{
    switch (state) {
    case orvane::instance::Acquire::Primary: return "primary";
    case orvane::instance::Acquire::Forwarded: return "forwarded";
    case orvane::instance::Acquire::Unguarded: return "unguarded";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    const char* identifier = std::getenv("ORVANE_PROBE_ID");
    const char* log_path = std::getenv("ORVANE_PROBE_LOG");
    if (identifier == nullptr || log_path == nullptr) {
        std::fprintf(stderr, "instance_probe: ORVANE_PROBE_ID and ORVANE_PROBE_LOG must be set\n");
        return 3;
    }
    // Blocked before anything else, so that a stop request sent at any moment ends in an orderly exit, and
    // before any thread exists, so that only sigwait below receives it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    g_log = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (g_log < 0) return 3;

    if (const char* barrier = std::getenv("ORVANE_PROBE_BARRIER_FD")) {
        const int fd = std::atoi(barrier);
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::close(fd);
    }

    auto guard = orvane::instance::Guard::acquire(identifier, std::vector<std::string>(argv, argv + argc));
    record({{"event", "state"}, {"state", state_name(guard->state())}});
    if (guard->state() == orvane::instance::Acquire::Forwarded) return 0;
    if (guard->state() == orvane::instance::Acquire::Unguarded) return 2;

    if (const char* delay = std::getenv("ORVANE_PROBE_LISTEN_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    guard->start_listener([](std::vector<std::string> arguments, std::string directory) {
        record({{"event", "launch"}, {"arguments", arguments}, {"directory", directory}});
    });
    record({{"event", "listening"}});

    if (const char* program = std::getenv("ORVANE_PROBE_SPAWN")) {
        // A long-lived child, as a browser opened for a link would be: it must inherit none of the guard's
        // descriptors.
        char* child_argv[] = {const_cast<char*>(program), const_cast<char*>("300"), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t child = 0;
        const int e = posix_spawn(&child, program, nullptr, &attributes, child_argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (e != 0) return 3;
        record({{"event", "child"}, {"child", child}});
    }

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    if (std::getenv("ORVANE_PROBE_QUIT") != nullptr) {
        record({{"event", "quit"}});
        std::exit(0);
    }
    guard.reset();
    record({{"event", "exit"}});
    return 0;
}
