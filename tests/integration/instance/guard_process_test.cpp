// The single-instance guard between real processes: every launch is an instance_probe process, which uses
// the guard exactly as the launcher does; other users are played by forked children that switch to the
// spare uid 65534 (these tests need root, which CI has). Every test has its own bundle identifier, its own
// private runtime directory for the lock, and removes what it created in /tmp.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "instance/guard.hpp"
#include "temp_dir.hpp"

// Starts real probe processes against one socket path and judges them by exit status, by the JSON
// lines they append to a log, and by what is left in the file system. The fixture gives every test
// a fresh identifier, from which the socket path and the fallback lock directory follow; spawn
// passes identifier and log path through the environment. A typical test starts a primary, waits
// for its "listening" event, launches or plants something, then stops the primary and inspects the
// events. A child must be reaped through wait_exit, which also takes it off the list that TearDown
// kills.
extern char** environ;

namespace orvane::instance {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Used as group id as well as user id, so a switched child holds no group of root's either.
constexpr uid_t k_other_uid = 65534;
// Exit status of a probe that ran without the guard. A handed-over launch and an orderly stopped
// primary both end with 0, so this value tells the outcomes apart.
constexpr int k_unguarded_status = 2;

// In a forked child only: switch to the spare user for good.
void become_other_user()
{
    // Groups go first, because after setresuid the process no longer has the right to change them.
    // Real, effective and saved ids are all set, so there is no saved root id to return to.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(k_other_uid, k_other_uid, k_other_uid) != 0 ||
        ::setresuid(k_other_uid, k_other_uid, k_other_uid) != 0)
        ::_exit(99);
}

// Runs `body` in a forked child as the spare user and waits for it; true when it exited 0.
bool run_as_other_user(const std::function<bool()>& body)
{
    // The body works on a copy of the test's memory: what it assigns is lost, and only its bool
    // comes back, as the exit status. A gtest assertion inside it would not reach the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If the switch fails the child leaves with 99 before the body runs, so the body is not
        // run as root by mistake and the caller sees false.
        become_other_user();
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a death by signal and any non-zero status all count as false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

sockaddr_un address_of(const std::string& path)
{
    // Zero-filled because string::copy writes no terminator; copying at most one byte less than
    // the field keeps the last one zero. A longer path is cut, so callers need one that fits, on
    // Linux at most 107 characters.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// Returns an empty descriptor on any failure. The path must be free, since bind refuses an
// existing file, and closing the descriptor later leaves the socket file in place.
UniqueFd listening_socket(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_of(path);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return {};
    return fd;
}

// connect succeeds as soon as the kernel queues the connection, so a valid result does not mean
// that the listener has accepted it.
UniqueFd connected_socket(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_of(path);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// Looks at the path itself and not through a symlink, so a planted link is seen as a link. Any
// error gives nullopt, which the tests read as "nothing there".
std::optional<struct stat> lstat_of(const std::string& path)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// What one probe is started with. Tests use designated initialisers and name just the members that
// differ from an ordinary launch, which must be in declaration order.
struct Launch {
    // Placed after the program path, which is argument 0, so the first entry here is argument 1 in
    // what the primary reports.
    std::vector<std::string> extra_arguments;
    std::optional<fs::path> directory;  // default: the test's temporary directory
    mode_t umask = 022;
    // Read end of a pipe that holds the probe back until the write ends are closed; -1 means it
    // starts at once.
    int barrier_fd = -1;
    // XDG_RUNTIME_DIR for the probe; default: the test's private runtime directory; "" removes it.
    std::optional<std::string> runtime_dir;
    std::vector<std::string> environment;  // extra NAME=value entries
    bool silent = false;                   // stdout and stderr to /dev/null
};

class GuardProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from here, but gtest still calls TearDown, which therefore has to cope
        // with an empty identifier, socket path and temporary directory.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
        m_temp_dir.emplace("orvane-guard-test", "/tmp");
        m_temp = m_temp_dir->path();
        m_runtime = m_temp / "runtime";
        fs::create_directory(m_runtime);
        // Replaces the mode rather than adding to it, so the directory is 0700 whatever the umask.
        // One open to all would send the lock to the fallback directory in /tmp.
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
        m_log = m_temp / "log";
        static int counter = 0;
        // The process id separates test binaries running side by side and the counter separates
        // tests within one, for example "test.orvane-guard.4242-3".
        m_id = "test.orvane-guard." + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        m_socket = socket_path_for(m_id);
    }

    void TearDown() override
    {
        // These are children of a probe, so they can be killed here but not waited for.
        for (const pid_t pid : m_unowned) ::kill(pid, SIGKILL);
        // Processes end before any file is removed; a live probe could otherwise write to the log
        // or leave a socket after the clean-up.
        for (const pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // Most of these paths are usually gone already, so errors are dropped.
        std::error_code ignored;
        for (const auto& path : m_cleanup) fs::remove_all(path, ignored);
        if (!m_socket.empty()) fs::remove(m_socket, ignored);
        if (!m_id.empty()) fs::remove_all(tmp_lock_directory(), ignored);
        m_temp_dir.reset();
    }

    // Must match the name the guard gives its own fallback directory, or the lock tests would look
    // in the wrong place. Dots and hyphens of the identifier become underscores:
    // "test.orvane-guard.4242-3" run as root gives "/tmp/test_orvane_guard_4242_3-0.lock.d".
    std::string tmp_lock_directory() const
    {
        std::string name = m_id;
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
        return "/tmp/" + name + "-" + std::to_string(::geteuid()) + ".lock.d";
    }

    // Strings, pointer arrays and directory are prepared before the fork, leaving the child with
    // system calls up to execve. Some tests spawn while another thread runs, and an allocation in
    // the child could then wait on a lock that nobody will release.
    pid_t spawn(const Launch& launch)
    {
        std::vector<std::string> arguments = {ORVANE_INSTANCE_PROBE};
        arguments.insert(arguments.end(), launch.extra_arguments.begin(), launch.extra_arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            // Settings inherited from whoever runs the tests are left out, so the values added
            // below are the ones in force and no name appears twice.
            if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("ORVANE_PROBE_"))
                environment.emplace_back(text);
        }
        environment.push_back("ORVANE_PROBE_ID=" + m_id);
        environment.push_back("ORVANE_PROBE_LOG=" + m_log.string());
        // Three cases: unset gives the private directory, an empty string leaves the variable out
        // altogether, and other text is passed on as it is.
        const std::string runtime = launch.runtime_dir.value_or(m_runtime.string());
        if (!runtime.empty()) environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        // A fixed number lets the child close 3 to 99 and everything from 101 up, keeping just the
        // standard streams and the barrier.
        constexpr int k_barrier_fd = 100;
        if (launch.barrier_fd >= 0) environment.push_back("ORVANE_PROBE_BARRIER_FD=" + std::to_string(k_barrier_fd));
        environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());

        // The arrays point into the strings above, so neither vector may change after this. execve
        // needs the closing null pointers.
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string directory = launch.directory.value_or(m_temp).string();

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGPIPE, SIG_DFL);  // the probe must meet SIGPIPE as a real launch would
            ::umask(launch.umask);
            // 120 here and 127 after a failed execve differ from 0 and from the unguarded status,
            // so a broken set-up cannot pass for an expected outcome.
            if (::chdir(directory.c_str()) != 0) ::_exit(120);
            // This descriptor closes at exec, but the copies dup2 makes do not, so the probe keeps
            // its standard streams.
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(null, 0);
            // Without this, a grandchild that outlives the probe would hold the test's own output
            // open.
            if (launch.silent) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            // The pipe was made close-on-exec; the duplicate loses that flag and so survives into
            // the probe.
            if (launch.barrier_fd >= 0) ::dup2(launch.barrier_fd, k_barrier_fd);
            // The probe starts with only what a launched program has, so any descriptor its children hold
            // beyond these came from the guard.
            ::close_range(3, k_barrier_fd - 1, 0);
            ::close_range(launch.barrier_fd >= 0 ? k_barrier_fd + 1 : k_barrier_fd, ~0U, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // A failed fork must stay off the list: kill with pid -1 in TearDown would signal every
        // process it may reach.
        if (pid > 0) m_children.push_back(pid);
        return pid;
    }

    // The raw wait status, or nullopt (and the child killed) when it did not end within `limit`.
    std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s)
    {
        const auto until = Clock::now() + limit;
        int status = 0;
        for (;;) {
            // Polls because waitpid has no time limit of its own.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            // A negative result means there is no such child to wait for, which is reported as
            // nullopt just like a timeout.
            if (done < 0 || Clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                // Once reaped, the number may be given to an unrelated process, so TearDown must
                // not signal it.
                std::erase(m_children, pid);
                return std::nullopt;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::erase(m_children, pid);
        return status;
    }

    static bool exited_with(std::optional<int> status, int code)
    {
        // False as well for a timeout and for a process ended by a signal, so callers need no
        // separate checks.
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
    }

    // Reads the whole log again on each call and keeps file order. A log that does not exist yet
    // gives no events rather than an error.
    std::vector<json> events() const
    {
        std::ifstream in(m_log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<json> result;
        // Only complete lines: a probe may be writing the next one right now.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(json::parse(text.substr(start, end - start)));
        return result;
    }

    std::vector<json> events_of(std::string_view kind, std::optional<pid_t> pid = std::nullopt) const
    {
        std::vector<json> result;
        for (auto& e : events())
            if (e["event"] == kind && (!pid || e["pid"] == *pid)) result.push_back(e);
        return result;
    }

    // Waits until at least `count` events of `kind` (from `pid`, if given) were recorded.
    bool wait_for_events(std::string_view kind, std::size_t count, std::optional<pid_t> pid = std::nullopt,
                         std::chrono::milliseconds limit = 20s) const
    {
        // Events already in the log are found on the first pass without any wait; otherwise the
        // log is read again every 20 ms until the limit.
        const auto until = Clock::now() + limit;
        while (events_of(kind, pid).size() < count) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Waits for the state to be logged, so it may be called right after spawn or after the probe
    // has ended. Without a state in time it gives nullopt, which fails a comparison instead of
    // crashing the test.
    std::optional<std::string> state_of(pid_t pid) const
    {
        if (!wait_for_events("state", 1, pid)) return std::nullopt;
        return events_of("state", pid).front()["state"].get<std::string>();
    }

    // Starts a probe and waits until it is the listening primary.
    pid_t start_primary(Launch launch = {})
    {
        // Becoming primary and starting to listen are separate events. Waiting for both keeps the
        // tests from racing the primary's start-up.
        const pid_t pid = spawn(launch);
        EXPECT_EQ(state_of(pid), "primary");
        EXPECT_TRUE(wait_for_events("listening", 1, pid));
        return pid;
    }

    // Orderly exit: SIGTERM, then the guard is destroyed.
    void stop(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(exited_with(wait_exit(pid), 0));
    }

    // A second launch that must be handed over: it exits 0 and the primary reports it.
    void forward(const Launch& launch, std::size_t launches_before)
    {
        // launches_before counts "launch" events of all processes in the current log. The second
        // launch may exit before the primary has logged the handover, hence the wait after the
        // exit: with 2 recorded before, it waits for 3.
        const pid_t pid = spawn(launch);
        EXPECT_TRUE(exited_with(wait_exit(pid), 0));
        EXPECT_EQ(state_of(pid), "forwarded");
        EXPECT_TRUE(wait_for_events("launch", launches_before + 1));
    }

    // The complete argument list as the primary reports it, program path included.
    std::vector<std::string> probe_arguments(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> all = {ORVANE_INSTANCE_PROBE};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    // Optional so that a skipped test creates no directory and TearDown decides when it is
    // removed.
    std::optional<orvane::test::TempDir> m_temp_dir;
    // spawn passes on the value m_log has at that moment, so a test can point it to a new file to
    // start counting from zero.
    fs::path m_temp, m_runtime, m_log;
    // m_socket is derived from m_id; a test that changes the identifier must compute the path
    // again.
    std::string m_id, m_socket;
    std::vector<pid_t> m_children;  // our own children, reaped in TearDown
    std::vector<pid_t> m_unowned;   // grandchildren to kill in TearDown
    std::vector<fs::path> m_cleanup;
};

TEST_F(GuardProcessTest, SecondLaunchHandsOverItsExactArgumentsAndDirectory)
{
    const pid_t primary = start_primary();
    struct Case {
        std::vector<std::string> extra_arguments;
        std::string directory_name;  // created under the test directory
        bool directory_is_utf8;
    };
    // Covers empty arguments at either end, outer spaces, control characters, shell syntax and
    // UTF-8 sequences of two to four bytes. The last directory name ends in a lone E9 byte, which
    // is not valid UTF-8.
    const std::vector<Case> cases = {
        {{}, "plain", true},
        {{"one argument with spaces", "  leading and trailing  "}, "with space", true},
        {{"", "between empties", ""}, "empty-args", true},
        {{"d\xC3\xA9j\xC3\xA0 vu", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x98\x80"},
         "\xC3\xA9t\xC3\xA9",
         true},
        {{"--flag=1", "-x", "a\tb\nc", "$(touch x)", "'\"`"}, "quotes'\"", true},
        {{"arguments travel although the directory cannot"}, "latin1-\xE9", false},
    };
    std::vector<json> expected;
    for (const auto& c : cases) {
        const fs::path directory = m_temp / c.directory_name;
        fs::create_directory(directory);
        // The number of expected entries is also the number of launches so far: the first case
        // waits for 1 event and the sixth for 6. As each handover finishes before the next starts,
        // the log order is the case order.
        forward({.extra_arguments = c.extra_arguments, .directory = directory}, expected.size());
        // A directory that is not UTF-8 is reported as an empty string, while the arguments still
        // arrive.
        expected.push_back({{"arguments", probe_arguments(c.extra_arguments)},
                            {"directory", c.directory_is_utf8 ? directory.string() : ""}});
    }
    const auto launches = events_of("launch", primary);
    ASSERT_EQ(launches.size(), expected.size());
    for (std::size_t i = 0; i < launches.size(); ++i) {
        EXPECT_EQ(launches[i]["arguments"], expected[i]["arguments"]) << "launch " << i;
        EXPECT_EQ(launches[i]["directory"], expected[i]["directory"]) << "launch " << i;
    }

    stop(primary);
    EXPECT_FALSE(lstat_of(m_socket)) << "an orderly exit removes the socket";
    EXPECT_EQ(events_of("exit", primary).size(), 1u);
}

TEST_F(GuardProcessTest, LaunchesBeforeTheListenerStartsWaitInTheBacklog)
{
    // The delay opens a window in which the primary has logged its state but not yet "listening".
    // The second launch has to exit 0 inside that window for the test to show anything, which the
    // check for no "listening" event confirms.
    const pid_t primary = spawn({.environment = {"ORVANE_PROBE_LISTEN_DELAY_MS=1500"}});
    ASSERT_EQ(state_of(primary), "primary");
    const pid_t second = spawn({.extra_arguments = {"early"}});
    EXPECT_TRUE(exited_with(wait_exit(second), 0));
    EXPECT_TRUE(events_of("listening", primary).empty()) << "the second launch should have ended before listening";
    // The queued launch is not lost: it is reported once the listener gets going.
    ASSERT_TRUE(wait_for_events("launch", 1, primary));
    EXPECT_EQ(events_of("launch", primary)[0]["arguments"], json(probe_arguments({"early"})));
    stop(primary);
}

TEST_F(GuardProcessTest, StaleSocketIsTakenOver)
{
    enum class Leftover { BoundNeverListened, PrimaryKilled };
    for (const Leftover leftover : {Leftover::BoundNeverListened, Leftover::PrimaryKilled}) {
        SCOPED_TRACE(leftover == Leftover::BoundNeverListened ? "bound, never listened" : "primary killed");
        if (leftover == Leftover::BoundNeverListened) {
            // The descriptor closes at the end of this block, leaving a socket file with nobody
            // behind it.
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = address_of(m_socket);
            ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            const pid_t crashed = start_primary();
            // SIGKILL gives the primary no chance to remove its socket.
            ASSERT_EQ(::kill(crashed, SIGKILL), 0);
            const auto status = wait_exit(crashed);
            EXPECT_TRUE(status && WIFSIGNALED(*status));
        }
        ASSERT_TRUE(lstat_of(m_socket)) << "a socket file must be left behind";

        // The time includes process start and the polling steps; it is printed for information and
        // has no limit of its own.
        const auto launched = Clock::now();
        const pid_t next = start_primary();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched);
        std::printf("took over a stale socket in %lld ms\n", static_cast<long long>(took.count()));
        // The log runs on through both rounds, so the count is taken afresh: 0 in the first, 1 in
        // the second.
        forward({.extra_arguments = {"after takeover"}}, events_of("launch").size());
        stop(next);
    }
}

TEST_F(GuardProcessTest, ListenerOfAnotherUserGetsNothingAndTheLaunchRunsUnguarded)
{
    // Separates the owner of the socket file from the user who listens on it. In the second case
    // the file looks like ours and only the peer's credentials give the listener away.
    enum class FileOwner { OtherUser, Us };
    for (const FileOwner owner : {FileOwner::OtherUser, FileOwner::Us}) {
        SCOPED_TRACE(owner == FileOwner::OtherUser ? "socket file of the other user"
                                                   : "our socket file, other listener");
        // The previous round's socket is still there, as that round requires, and would make the
        // next bind fail.
        fs::remove(m_socket);
        // ready tells the parent that the listener is up, stop_pipe ends the listener when its
        // write end closes, and result brings back the two counts.
        int ready[2], stop_pipe[2], result[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(stop_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
        const pid_t listener = ::fork();
        if (listener == 0) {
            // The other user listening at our path with a world-writable socket, counting what it receives.
            ::close(ready[0]);
            ::close(stop_pipe[1]);
            ::close(result[0]);
            // Switching before bind makes the file belong to the other user; in the other case
            // root binds first and the switch comes between bind and listen.
            if (owner == FileOwner::OtherUser) become_other_user();
            ::umask(0);
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = address_of(m_socket);
            if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(10);
            // The credentials a client sees are those of whoever called listen.
            if (owner == FileOwner::Us) become_other_user();
            if (::listen(fd.get(), 16) != 0) ::_exit(11);
            // Sent after listen, so the launch cannot come too early and merely find a stale
            // socket.
            if (::write(ready[1], "r", 1) != 1) ::_exit(12);
            long accepted = 0, bytes = 0;
            for (;;) {
                pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
                // No byte is sent to stop: closing the write end shows up as a hang-up in revents.
                // That needs the child to have closed its own copy of the write end.
                if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) break;
                UniqueFd connection(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection) continue;
                ++accepted;
                char buffer[4096];
                pollfd c = {connection.get(), POLLIN, 0};
                // Reads until the peer closes or is silent for a second, so data sent late is
                // counted too.
                while (::poll(&c, 1, 1000) > 0) {
                    const ssize_t got = ::read(connection.get(), buffer, sizeof buffer);
                    if (got <= 0) break;
                    bytes += got;
                }
            }
            const long counts[2] = {accepted, bytes};
            ::_exit(::write(result[1], counts, sizeof counts) == sizeof counts ? 0 : 13);
        }
        ::close(ready[1]);
        ::close(stop_pipe[0]);
        ::close(result[1]);
        char byte = 0;
        // If the child gave up early the read returns 0 instead of blocking, because the parent
        // has closed its own write end.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
        const auto file = lstat_of(m_socket);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->st_uid, owner == FileOwner::OtherUser ? k_other_uid : 0u);

        const pid_t launch = spawn({.extra_arguments = {"secret argument"}});
        EXPECT_TRUE(exited_with(wait_exit(launch), k_unguarded_status));
        EXPECT_EQ(state_of(launch), "unguarded");

        ::close(stop_pipe[1]);
        long counts[2] = {-1, -1};
        EXPECT_EQ(::read(result[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
        int status = 0;
        ::waitpid(listener, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Holds in both cases. The number of connections is checked only for the foreign file,
        // since with a file of ours the launch may have to connect to learn who is listening.
        EXPECT_EQ(counts[1], 0) << "bytes the other user received";
        if (owner == FileOwner::OtherUser) {
            EXPECT_EQ(counts[0], 0) << "a socket of another user is not even connected to";
        }
        ::close(ready[0]);
        ::close(result[0]);
        EXPECT_TRUE(lstat_of(m_socket)) << "the other user's socket is not removed";
    }
}

TEST_F(GuardProcessTest, PlantedObjectsAtTheSocketPathAreLeftAloneAndTheLaunchRunsUnguarded)
{
    // Never created by the test, so the links dangle; if it exists afterwards, something was made
    // through a link.
    const std::string target = (m_temp / "symlink-target").string();
    struct Case {
        const char* what;
        bool other_user;
        // Returns true when the object was made. For another user's objects it runs in the forked
        // child, so its owner is the spare uid.
        std::function<bool(const std::string&)> plant;
    };
    const Case cases[] = {
        {"symlink of another user", true,
         [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }},
        {"FIFO of another user", true, [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
        {"regular file of another user", true,
         [](const std::string& p) {
             // O_EXCL makes planting fail if anything is at the path already, so the test works on
             // an object it has just made.
             const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
             return fd >= 0 && ::close(fd) == 0;
         }},
        {"regular file of ours", false,
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
             return fd >= 0 && ::close(fd) == 0;
         }},
        {"symlink of ours to a socket path", false,
         [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(m_socket, ignored);
        const bool planted = c.other_user ? run_as_other_user([&] { return c.plant(m_socket); }) : c.plant(m_socket);
        ASSERT_TRUE(planted);
        // The inode shows whether the object was replaced, the mode whether its permissions were
        // altered, and the size whether it was written to.
        const auto before = lstat_of(m_socket);
        ASSERT_TRUE(before);

        const pid_t launch = spawn({});
        // A shorter limit than usual: opening a FIFO with no process at the other end can block,
        // and such a launch must not hang.
        EXPECT_TRUE(exited_with(wait_exit(launch, 10s), k_unguarded_status));
        EXPECT_EQ(state_of(launch), "unguarded");

        const auto after = lstat_of(m_socket);
        ASSERT_TRUE(after) << "the planted object was removed";
        EXPECT_EQ(after->st_ino, before->st_ino);
        EXPECT_EQ(after->st_mode, before->st_mode);
        EXPECT_EQ(after->st_size, before->st_size) << "something was written into it";
        EXPECT_FALSE(lstat_of(target)) << "the symlink was followed";
    }
}

TEST_F(GuardProcessTest, LooseUmaskStillGivesAPrivateSocketAndStrangersAreDropped)
{
    // With this umask nothing is masked off, so the private mode checked below has to come from
    // the guard itself.
    const pid_t primary = start_primary({.umask = 000});
    const auto file = lstat_of(m_socket);
    ASSERT_TRUE(file);
    EXPECT_TRUE(S_ISSOCK(file->st_mode));
    EXPECT_EQ(file->st_mode & 077, 0u) << std::oct << file->st_mode;

    // Open the socket to everybody, as a careless administrator might, to reach the listener's own check.
    ASSERT_EQ(::chmod(m_socket.c_str(), 0777), 0);
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 9 + 2 + 5 + 1 + 9 = 26.
    const std::string stranger_message = std::string("/stranger\0\0/evil\0--foreign", 26);
    EXPECT_TRUE(run_as_other_user([&] {
        UniqueFd fd = connected_socket(m_socket);
        // The listener may already have dropped the connection, so a failed send is no fault.
        if (fd) ::send(fd.get(), stranger_message.data(), stranger_message.size(), MSG_NOSIGNAL);
        return fd.valid();
    })) << "the other user could not connect";

    // Starts from 0 although the stranger has sent a message; the exact count below fails if that
    // message was reported as a launch.
    forward({.extra_arguments = {"ours"}}, 0);
    const auto launches = events_of("launch", primary);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["arguments"], json(probe_arguments({"ours"})));
    stop(primary);
}

TEST_F(GuardProcessTest, LaunchesReleasedTogetherElectExactlyOnePrimary)
{
    constexpr int k_rounds = 10;
    constexpr int k_launches = 20;
    for (int round = 0; round < k_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A new log for each round, so the counts start at zero while identifier and socket path
        // stay the same.
        m_log = m_temp / ("log-" + std::to_string(round));
        int barrier[2];
        // The read end reports end of file only when every copy of the write end is closed. The
        // children inherit one at fork, and spawn closes it in them, so the parent's close is what
        // releases them.
        ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
        std::map<pid_t, int> index_of;
        for (int i = 0; i < k_launches; ++i) {
            const pid_t pid = spawn({.extra_arguments = {"round", std::to_string(round), "launch", std::to_string(i)},
                                     .barrier_fd = barrier[0]});
            index_of[pid] = i;
        }
        ::close(barrier[0]);
        ::close(barrier[1]);  // releases every launch at once

        ASSERT_TRUE(wait_for_events("state", k_launches));
        std::vector<pid_t> primaries;
        std::set<int> forwarded;
        for (const auto& e : events_of("state")) {
            const pid_t pid = e["pid"].get<pid_t>();
            if (e["state"] == "primary") primaries.push_back(pid);
            if (e["state"] == "forwarded") forwarded.insert(index_of.at(pid));
        }
        // Of 20 launches one must be primary and the other 19 forwarded, which leaves no room for
        // an unguarded one.
        ASSERT_EQ(primaries.size(), 1u);
        EXPECT_EQ(forwarded.size(), static_cast<std::size_t>(k_launches - 1));
        for (const auto& [pid, index] : index_of)
            if (pid != primaries[0]) {
                EXPECT_TRUE(exited_with(wait_exit(pid), 0)) << "launch " << index;
            }

        ASSERT_TRUE(wait_for_events("launch", k_launches - 1, primaries[0]));
        std::set<int> received;
        // Argument 4 is the launch number, after the program path, "round", the round number and
        // "launch".
        for (const auto& e : events_of("launch", primaries[0]))
            received.insert(std::stoi(e["arguments"][4].get<std::string>()));
        // Compared as sets, since launches released together may arrive in any order.
        EXPECT_EQ(received, forwarded);
        // Stopped before the next round, which would otherwise find a running primary and elect
        // none of its own.
        stop(primaries[0]);
    }
}

TEST_F(GuardProcessTest, ChildOfThePrimaryInheritsNoDescriptorAndDoesNotKeepTheInstance)
{
    const pid_t primary = start_primary({.environment = {"ORVANE_PROBE_SPAWN=/bin/sleep"}, .silent = true});
    ASSERT_TRUE(wait_for_events("child", 1, primary));
    const pid_t child = events_of("child", primary)[0]["child"].get<pid_t>();
    // Noted at once, so the child is killed even if a later assertion ends the test.
    m_unowned.push_back(child);

    // The child may still be between fork and exec, or inside its own start-up (sleep reads the locale
    // files), when we first look; an inherited descriptor stays for good, so look until only the standard
    // three are left or the time is up.
    const auto foreign_descriptors = [&] {
        std::set<std::string> found;
        std::error_code error;
        // If the process is gone this yields an error and an empty set, which would look like
        // success; the check below that the child is still alive rules that out.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            const std::string name = entry.path().filename().string();
            if (name == "0" || name == "1" || name == "2") continue;
            found.insert(name + " -> " + fs::read_symlink(entry.path(), error).string());
        }
        return found;
    };
    std::set<std::string> descriptors = foreign_descriptors();
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         !descriptors.empty() && std::chrono::steady_clock::now() < deadline; descriptors = foreign_descriptors())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& d : descriptors) ADD_FAILURE() << "inherited: " << d;

    // A kill skips the primary's own clean-up, so anything of the instance that remains could be
    // held only by the child.
    ASSERT_EQ(::kill(primary, SIGKILL), 0);
    wait_exit(primary);
    // Signal 0 delivers nothing and just tests that the process exists.
    ASSERT_EQ(::kill(child, 0), 0) << "the child should outlive the primary";
    // A lock or listening socket kept open by the child would stop this launch from becoming
    // primary.
    const pid_t next = start_primary();
    stop(next);
}

TEST_F(GuardProcessTest, ExitLeavesASocketThatIsNotOurs)
{
    const pid_t primary = start_primary();
    // The primary still holds its bound socket, but the path now leads to a different one, so
    // removing by name alone would delete the wrong file.
    ASSERT_EQ(::unlink(m_socket.c_str()), 0);
    UniqueFd replacement = listening_socket(m_socket);
    ASSERT_TRUE(replacement);
    const auto before = lstat_of(m_socket);
    ASSERT_TRUE(before);

    stop(primary);
    const auto after = lstat_of(m_socket);
    ASSERT_TRUE(after) << "the primary removed a socket it did not bind";
    EXPECT_EQ(after->st_ino, before->st_ino);
}

// Quit on macOS ends the process through exit() with the guard still on main's stack: the socket must go
// all the same, and only ours.
TEST_F(GuardProcessTest, ExitWithoutDestroyingTheGuardRemovesOnlyOurSocket)
{
    Launch quitting;
    quitting.environment = {"ORVANE_PROBE_QUIT=1"};
    const pid_t primary = start_primary(quitting);
    ASSERT_TRUE(lstat_of(m_socket));
    stop(primary);
    EXPECT_TRUE(wait_for_events("quit", 1, primary));
    EXPECT_FALSE(lstat_of(m_socket)) << "exit() left the instance socket behind";

    // Becoming primary again under the same identifier also shows that the first exit left nothing
    // that blocks a new instance.
    const pid_t second = start_primary(quitting);
    ASSERT_EQ(::unlink(m_socket.c_str()), 0);
    UniqueFd replacement = listening_socket(m_socket);
    ASSERT_TRUE(replacement);
    const auto before = lstat_of(m_socket);
    ASSERT_TRUE(before);
    stop(second);
    const auto after = lstat_of(m_socket);
    ASSERT_TRUE(after) << "the exit handler removed a socket it did not bind";
    EXPECT_EQ(after->st_ino, before->st_ino);
}

TEST_F(GuardProcessTest, PrimaryThatHangsUpDoesNotKillTheSecondLaunch)
{
    // Opened by the test's own user, so unlike the foreign listener it is one the launch has
    // reason to write to.
    UniqueFd fake = listening_socket(m_socket);
    ASSERT_TRUE(fake);
    std::atomic<bool> done = false;
    std::thread closer([&] {
        while (!done) {
            // The short timeout lets the loop notice the flag even when nobody connects.
            pollfd p = {fake.get(), POLLIN, 0};
            // The accepted connection is a temporary and closes at the end of the statement,
            // before anything is read.
            if (::poll(&p, 1, 50) > 0) UniqueFd(::accept4(fake.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    });
    // Far more than a socket buffer holds, so that the write is still going when the peer hangs up.
    const std::vector<std::string> bulky(8, std::string(120 * 1024, 'x'));
    // The arguments come to 8 × 120 KiB = 960 KiB, while each one stays below the 128 KiB that
    // Linux allows for a single argument.
    const pid_t launch = spawn({.extra_arguments = bulky});
    const auto status = wait_exit(launch);
    // Set and joined before any fatal assertion, because leaving the test with a joinable thread
    // would terminate the whole process.
    done = true;
    closer.join();
    ASSERT_TRUE(status);
    // spawn restores the default action of SIGPIPE, so an unguarded write to the closed socket
    // would show up here.
    EXPECT_FALSE(WIFSIGNALED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_TRUE(exited_with(status, k_unguarded_status));
}

TEST_F(GuardProcessTest, SilentAndFloodingClientsDoNotStallTheListener)
{
    const pid_t primary = start_primary();
    // Connects and sends nothing for the whole test, so a listener that waited for its message
    // without a limit would be held up.
    UniqueFd idle = connected_socket(m_socket);
    ASSERT_TRUE(idle);
    std::thread flood([&] {
        UniqueFd fd = connected_socket(m_socket);
        const std::string junk(1 << 20, '\xFF');
        std::size_t sent = 0;
        while (fd && sent < junk.size()) {
            const ssize_t n = ::send(fd.get(), junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
            // The listener may drop this client at any point, which ends the flood without being a
            // failure.
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
    std::this_thread::sleep_for(50ms);  // both strangers are queued ahead of the real launch

    const auto launched = Clock::now();
    const pid_t launch = spawn({.extra_arguments = {"real"}});
    EXPECT_TRUE(exited_with(wait_exit(launch), 0));
    EXPECT_TRUE(wait_for_events("launch", 1, primary, 10s)) << "the real launch never reached the primary";
    std::printf(
        "real launch handled %lld ms after it started, behind an idle and a flooding client\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched).count()));
    flood.join();
    const auto launches = events_of("launch", primary);
    // Exactly one: neither the silent client nor the junk was taken for a launch.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["arguments"], json(probe_arguments({"real"})));
    // The silent client is still connected: an orderly exit must not wait on it.
    stop(primary);
    // Released only after the stop, so the connection is open throughout the primary's exit.
    idle.reset();
}

TEST_F(GuardProcessTest, IdentifierTooLongForASocketPathRunsUnguarded)
{
    const std::string original_id = m_id;
    // The padding brings the total to exactly 120: an identifier of 24 characters gets a dot and
    // 95 more. That alone is beyond the 108 bytes of a Linux socket path.
    m_id = original_id + "." + std::string(120 - original_id.size() - 1, 'x');
    ASSERT_EQ(m_id.size(), 120u);
    m_socket = socket_path_for(m_id);
    const pid_t launch = spawn({});
    EXPECT_TRUE(exited_with(wait_exit(launch), k_unguarded_status));
    EXPECT_EQ(state_of(launch), "unguarded");
    EXPECT_FALSE(lstat_of(m_socket));
    // Checks the first 107 characters, the name that would appear if the path were cut to fit.
    EXPECT_FALSE(lstat_of(m_socket.substr(0, sizeof(sockaddr_un::sun_path) - 1))) << "a truncated path was bound";
    EXPECT_FALSE(lstat_of(tmp_lock_directory()));
}

TEST_F(GuardProcessTest, LockLivesInAPrivateDirectoryOrTheLaunchRunsUnguarded)
{
    const fs::path loose = m_temp / "loose-runtime";
    fs::create_directory(loose);
    fs::permissions(loose, fs::perms::all, fs::perm_options::replace);
    const fs::path elsewhere = m_temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);

    enum class Planted { Nothing, DirectoryOfAnotherUser, SymlinkToOurDirectory, LooseDirectoryOfOurs };
    struct Case {
        const char* what;
        std::string runtime_dir;
        Planted planted;
        std::string expected_state;
        // The directory to search, not the lock file itself; nullopt goes with the launches that
        // must run unguarded.
        std::optional<fs::path> lock_file;  // where the primary's lock must be
    };
    // The relative name "runtime" does exist and is private, since the probe starts in m_temp, so
    // being relative is the only ground for refusing it.
    const Case cases[] = {
        {"private runtime directory", m_runtime.string(), Planted::Nothing, "primary", m_runtime},
        {"no runtime directory", "", Planted::Nothing, "primary", fs::path(tmp_lock_directory())},
        {"runtime directory open to all", loose.string(), Planted::Nothing, "primary", fs::path(tmp_lock_directory())},
        {"relative runtime directory", "runtime", Planted::Nothing, "primary", fs::path(tmp_lock_directory())},
        {"lock directory made by another user", "", Planted::DirectoryOfAnotherUser, "unguarded", std::nullopt},
        {"lock directory is a symlink", "", Planted::SymlinkToOurDirectory, "unguarded", std::nullopt},
        {"lock directory of ours open to all", "", Planted::LooseDirectoryOfOurs, "unguarded", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lock_directory = tmp_lock_directory();
        fs::remove_all(lock_directory);
        switch (c.planted) {
        case Planted::Nothing: break;
        case Planted::DirectoryOfAnotherUser:
            ASSERT_TRUE(run_as_other_user([&] { return ::mkdir(lock_directory.c_str(), 0700) == 0; }));
            break;
        // The link leads to a private directory of ours, so only its being a link can cause the
        // refusal.
        case Planted::SymlinkToOurDirectory: ASSERT_EQ(::symlink(elsewhere.c_str(), lock_directory.c_str()), 0); break;
        case Planted::LooseDirectoryOfOurs:
            ASSERT_EQ(::mkdir(lock_directory.c_str(), 0700), 0);
            // A separate chmod, because the umask would take bits away from a mode given to mkdir.
            ASSERT_EQ(::chmod(lock_directory.c_str(), 0777), 0);
            break;
        }

        const pid_t launch = spawn({.runtime_dir = c.runtime_dir});
        EXPECT_EQ(state_of(launch), c.expected_state);
        if (c.lock_file) {
            bool found = false;
            for (const auto& entry : fs::directory_iterator(*c.lock_file)) {
                const auto info = lstat_of(entry.path().string());
                // Matches by the end of the name, so the test does not depend on the full file
                // name.
                if (entry.path().string().ends_with("lock") && info && S_ISREG(info->st_mode)) {
                    found = true;
                    EXPECT_EQ(info->st_mode & 077, 0u);
                }
            }
            EXPECT_TRUE(found) << "no lock file in " << *c.lock_file;
            // In the fallback case the guard must have made the directory with mode 0700; in the
            // other case it must not have made it at all.
            if (*c.lock_file == fs::path(lock_directory)) {
                const auto directory = lstat_of(lock_directory);
                ASSERT_TRUE(directory);
                EXPECT_EQ(directory->st_mode & 0777, 0700u);
            } else {
                EXPECT_FALSE(lstat_of(lock_directory)) << "a private runtime directory needs nothing in /tmp";
            }
            stop(launch);
        } else {
            EXPECT_TRUE(exited_with(wait_exit(launch), k_unguarded_status));
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "the lock was created through the symlink";
        }
        // Holds on both branches: a stopped primary has removed its socket, and an unguarded
        // launch leaves none behind.
        EXPECT_FALSE(lstat_of(m_socket));
        fs::remove_all(lock_directory);
    }
}

}  // namespace
}  // namespace orvane::instance
