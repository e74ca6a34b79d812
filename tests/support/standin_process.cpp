/*
 * Runs helper programs as child processes for tests: a certificate script that is waited for on
 * the spot, and a server that lives as long as its StandinServer object. start() writes an empty
 * route list and an empty log, spawns the server with its stdout on a pipe, and reads one line
 * from it to learn the port. After that the object and the server exchange data through two files
 * in the work folder: set_routes() replaces the route file, while requests() and clear_requests()
 * read and empty the log that the server appends to.
 */
#include "standin_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path k_source_dir = ORVANE_SOURCE_DIR;

// Runs argv to completion; its output goes to our stderr. Failure when it cannot start or exits non-zero.
Status run(const std::vector<std::string>& args)
{
    // The pointers lead into the strings of `args`, so those must stay unchanged until the spawn.
    // The cast is needed because the spawn call takes char* although it does not write to the
    // text.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, which is why `rc` is passed to
    // fail_errno() below.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail_errno(rc);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail_errno();
    // The message carries the raw wait status, not the exit code: a script that exits with 1 shows
    // as 256, one killed by signal 9 as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(ErrorKind::Other, args[0] + " failed with status " + std::to_string(status));
    return {};
}

// One line from `fd`, waiting at most until `deadline`.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    while (true) {
        // Worked out anew on each round, so that signals and slow single bytes cannot stretch the
        // total wait. The check below also keeps a negative value from poll(), which would take it
        // as "wait forever".
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(ErrorKind::Other, "timed out waiting for the stand-in server's port");
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno();
        if (n == 0) continue;
        char c;
        // One byte per poll(), so the read does not block past the deadline while waiting for the
        // rest of a line.
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        // Zero means end of file: no process holds the write end any more, so no line can come.
        if (r <= 0) return fail(ErrorKind::Other, "the stand-in server ended before reporting its port");
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

Result<RefusingPort> refusing_loopback_port()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) return fail_errno();
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0 here, which lets the kernel pick a free port; getsockname() then reads
    // back which one it was.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail_errno();
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail_errno();
    // The socket moves into the result, because closing it here would give the port up again.
    return RefusingPort{std::move(fd), ntohs(addr.sin_port)};
}

Result<TestCertificates> make_test_certificates(const fs::path& dir, const std::vector<std::string>& hosts)
{
    std::vector<std::string> args = {"bash", (k_source_dir / "tests/support/make_test_certs.sh").string(),
                                     dir.string()};
    args.insert(args.end(), hosts.begin(), hosts.end());
    if (auto r = run(args); !r) return std::unexpected(r.error());
    // These names have to match what the script writes; their existence is not checked here.
    return TestCertificates{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

Result<StandinServer> StandinServer::start(Options options)
{
    // Made before the spawn so that a later early return runs the destructor, which stops the
    // child. Until then m_pid is -1 and the destructor does nothing.
    StandinServer s;
    s.m_tls = options.tls.has_value();
    s.m_routes = options.work_dir / "routes.json";
    s.m_log = options.work_dir / "requests.jsonl";
    // Needs m_routes, so it comes after that assignment, and before the spawn so that the server
    // finds a route file when it starts.
    s.set_routes(nlohmann::json::array());
    // Creates the log or empties one left in the folder; clear_requests() needs the file to exist.
    std::ofstream(s.m_log).close();

    std::vector<std::string> args = {"python3",  (k_source_dir / "tools/standin/standin_server.py").string(),
                                     "--host",   options.host,
                                     "--port",   "0",
                                     "--routes", s.m_routes.string(),
                                     "--log",    s.m_log.string()};
    if (options.tls) {
        args.insert(args.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
    }
    if (options.root) args.insert(args.end(), {"--root", options.root->string()});

    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that the dup2
    // action puts on its stdout.
    if (auto made = make_cloexec_pipe(pipe_fds); !made) return std::unexpected(made.error());
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    int rc = posix_spawnp(&s.m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail_errno(rc);
    // Our copy must go, or a server that dies early would give no end of file and read_line()
    // would sit out the full 30 seconds.
    write_end.reset();

    auto line = read_line(read_end.get(), std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!line) return std::unexpected(line.error());  // the destructor stops the process
    if (!line->starts_with("PORT "))
        return fail(ErrorKind::Other, "unexpected first line from the stand-in server: " + *line);
    // "PORT 45123" leaves "45123" after the five characters of the prefix.
    s.m_port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    return s;
}

// The source's pid becomes -1, so that one object alone signals and reaps the server. start()
// depends on this when it moves its local object into the Result.
StandinServer::StandinServer(StandinServer&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_port(other.m_port)
    , m_tls(other.m_tls)
    , m_routes(std::move(other.m_routes))
    , m_log(std::move(other.m_log))
{
}

StandinServer::~StandinServer()
{
    // Also guards kill(): a pid of -1 would signal every process we may signal, and 0 our own
    // process group.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child and makes sure it has stopped writing before the owner of the work
    // folder deletes that.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string StandinServer::origin(std::string_view host) const
{
    return std::string(m_tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(m_port);
}

void StandinServer::set_routes(const nlohmann::json& routes) const
{
    fs::path next = m_routes;
    next += ".next";
    {
        // The inner block closes the stream, and so flushes it, before the rename puts the file in
        // place.
        std::ofstream out(next, std::ios::trunc);
        out << routes.dump(2);
    }
    fs::rename(next, m_routes);
}

std::vector<nlohmann::json> StandinServer::requests() const
{
    std::vector<nlohmann::json> out;
    std::ifstream in(m_log);
    std::string line;
    // Blank lines are skipped because parse() throws on empty input.
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

void StandinServer::clear_requests() const
{
    // The server appends (O_APPEND), so truncating in place is safe while it runs.
    std::filesystem::resize_file(m_log, 0);
}

}  // namespace orvane::test
