#include "base/posix_io.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
// A shared library (the GUI module) has no direct access to `environ` on macOS; environ(7).
#include <crt_externs.h>
#define environ (*_NSGetEnviron())
#else
extern char** environ;
#endif

namespace orvane {

Status make_cloexec_pipe(int (&fds)[2])
{
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno();
#else
    if (::pipe(fds) != 0) return fail_errno();
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    return {};
}

void make_folders(const std::string& folder, mode_t mode)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        if (!prefix.empty()) ::mkdir(prefix.c_str(), mode);
        if (slash == std::string::npos) break;
    }
}

Status write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) return fail_errno();
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status send_all(int socket, std::string_view data)
{
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
#endif
    while (!data.empty()) {
        const ssize_t n = retry_eintr([&] { return ::send(socket, data.data(), data.size(), flags); });
        if (n < 0) return fail_errno();
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<int> spawn_and_wait(const SpawnRequest& request)
{
    if (request.arguments.empty() || request.arguments.front().empty()) return fail_errno(ENOENT);
    std::vector<std::string> arguments = request.arguments;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return fail_errno(rc);
    int rc = 0;
    if (request.standard_input == k_null_input)
        rc = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else if (request.standard_input >= 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, request.standard_input, STDIN_FILENO);
    pid_t pid = -1;
    if (rc == 0)
        rc = request.search_path ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                 : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail_errno(rc);

    if (request.started) request.started(pid);
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return fail_errno();
    return status;
}

bool exited_cleanly(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace orvane
