#include "instance/guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"
#include "instance/launch_message.hpp"

namespace orvane::instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A real launch message is a path and a few arguments; anything larger is not one of ours.
constexpr std::size_t k_max_message_bytes = 64 * 1024;
// A sender writes its whole message right after connecting; this only bounds how long a silent or trickling
// connection keeps its descriptor, as connections are read side by side.
constexpr auto k_connection_deadline = 3s;
// Connections read at once; more wait in the backlog. Only our own user gets this far.
constexpr std::size_t k_max_pending_connections = 16;
// How long a launch that lost the lock race keeps trying to reach the winner, which may not be bound yet.
constexpr auto k_acquire_patience = 2s;
constexpr auto k_retry_pause = 5ms;
// A listener that stopped accepting must not hang a second launch in connect or send.
constexpr int k_send_timeout_seconds = 2;

int make_socket()
{
#ifdef SOCK_CLOEXEC
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
    return fd;
#endif
}

std::optional<uid_t> peer_uid(int fd)
{
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

bool is_our_socket(const struct stat& info) { return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid(); }

std::string current_directory()
{
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > 1 << 20) return {};
        buffer.resize(buffer.size() * 2);
    }
}

enum class ForwardOutcome { Forwarded, Vacant, Unusable };

// Hands the launch to the running instance if there is one of ours at `path`. Vacant: no socket file, or a
// socket of ours that nobody accepts on (left by a crash). Unusable: anything else, which must not be touched.
ForwardOutcome try_forward(const std::string& path, std::string_view message)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? ForwardOutcome::Vacant : ForwardOutcome::Unusable;
    if (!is_our_socket(info)) return ForwardOutcome::Unusable;

    UniqueFd fd(make_socket());
    if (!fd) return ForwardOutcome::Unusable;
    const timeval timeout{k_send_timeout_seconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_un address = address_of(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return (errno == ENOENT || errno == ECONNREFUSED) ? ForwardOutcome::Vacant : ForwardOutcome::Unusable;

    // The file may have been swapped between lstat and connect: what counts is who listens.
    const auto listener = peer_uid(fd.get());
    if (!listener || *listener != ::geteuid()) return ForwardOutcome::Unusable;

    if (!send_all(fd.get(), message)) return ForwardOutcome::Unusable;
    return ForwardOutcome::Forwarded;
}

std::string sanitised(std::string_view identifier)
{
    std::string name(identifier);
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!keep) c = '_';
    }
    return name;
}

bool is_private_directory(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// The lock file lives where no other user can create, replace or pre-open it: the user's runtime directory
// when it is a private one, otherwise a private directory of our own in /tmp.
std::optional<std::string> lock_file_path(std::string_view identifier)
{
    const std::string name = sanitised(identifier);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        if (is_private_directory(runtime)) return std::string(runtime) + "/" + name + "_si.lock";
    }
    const std::string directory = "/tmp/" + name + "-" + std::to_string(::geteuid()) + ".lock.d";
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_private_directory(directory)) return std::nullopt;
    return directory + "/lock";
}

enum class LockOutcome { Held, Busy, Failed };

LockOutcome try_lock(const std::string& lock_path, UniqueFd& lock)
{
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return LockOutcome::Failed;
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return LockOutcome::Failed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Failed;
    lock = std::move(fd);
    return LockOutcome::Held;
}

// The socket a primary bound, for the exit hook. A process that ends through exit() (AppKit's terminate:
// does, and so may anything else) never destroys the guard on main's stack; the hook removes the socket
// then, as the destructor would. Plain data, so that it is still intact whenever exit handlers run.
struct BoundSocket {
    std::atomic<bool> armed{false};
    char path[sizeof(sockaddr_un::sun_path)] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
BoundSocket g_bound;

// Removes the socket at `path` only if it is still the one we bound (device and inode), not a later one.
void unlink_if_ours(const char* path, dev_t device, ino_t inode)
{
    struct stat info{};
    if (::lstat(path, &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path);
}

void arm_exit_hook(const std::string& path, dev_t device, ino_t inode)
{
    static const bool registered = std::atexit([] {
                                       if (g_bound.armed.exchange(false))
                                           unlink_if_ours(g_bound.path, g_bound.device, g_bound.inode);
                                   }) == 0;
    if (!registered || path.size() >= sizeof g_bound.path) return;
    path.copy(g_bound.path, path.size());
    g_bound.path[path.size()] = '\0';
    g_bound.device = device;
    g_bound.inode = inode;
    g_bound.armed = true;
}

void disarm_exit_hook() { g_bound.armed = false; }

class LocalGuard final : public Guard {
public:
    explicit LocalGuard(Acquire state)
        : m_state(state)
    {
    }

    LocalGuard(std::string path, UniqueFd lock, UniqueFd listener, UniqueFd wake_read, UniqueFd wake_write,
               dev_t device, ino_t inode)
        : m_state(Acquire::Primary)
        , m_path(std::move(path))
        , m_lock(std::move(lock))
        , m_listener(std::move(listener))
        , m_wake_read(std::move(wake_read))
        , m_wake_write(std::move(wake_write))
        , m_device(device)
        , m_inode(inode)
    {
        arm_exit_hook(m_path, m_device, m_inode);
    }

    ~LocalGuard() override
    {
        if (m_worker.joinable()) {
            const char byte = 1;
            (void)retry_eintr([&] { return ::write(m_wake_write.get(), &byte, 1); });
            m_worker.join();
        }
        if (m_state != Acquire::Primary) return;
        disarm_exit_hook();
        // Still holding the lock: remove the socket only if it is the one we bound, not a later one.
        unlink_if_ours(m_path.c_str(), m_device, m_inode);
        m_listener.reset();
        m_lock.reset();
    }

    Acquire state() const override { return m_state; }

    void start_listener(SecondLaunchCallback callback) override
    {
        if (m_state != Acquire::Primary || m_worker.joinable()) return;
        try {
            m_worker = std::thread([this, callback = std::move(callback)] { serve(callback); });
        } catch (...) {
            // Without a worker nobody would read what second launches send: stop being reachable.
            disarm_exit_hook();
            unlink_if_ours(m_path.c_str(), m_device, m_inode);
            m_listener.reset();
            m_lock.reset();
            m_state = Acquire::Unguarded;
        }
    }

private:
    // A connection whose message is still arriving.
    struct Pending {
        UniqueFd connection;
        std::string bytes;
        Clock::time_point deadline;
    };

    enum class Progress { Waiting, Complete, Dropped };

    // Reads what has arrived without blocking.
    static Progress read_available(Pending& pending)
    {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = retry_eintr([&] { return ::read(pending.connection.get(), buffer, sizeof buffer); });
            if (got == 0) return Progress::Complete;
            if (got < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Dropped;
            }
            pending.bytes.append(buffer, static_cast<std::size_t>(got));
            if (pending.bytes.size() > k_max_message_bytes) return Progress::Dropped;
        }
    }

    UniqueFd accept_connection() const
    {
#ifdef SOCK_CLOEXEC
        UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
#else
        UniqueFd connection(::accept(m_listener.get(), nullptr, nullptr));
        if (connection) {
            ::fcntl(connection.get(), F_SETFD, FD_CLOEXEC);
            ::fcntl(connection.get(), F_SETFL, O_NONBLOCK);
        }
#endif
        if (!connection) {
            // Out of descriptors and the like: pause instead of spinning on a listener that stays readable.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                std::this_thread::sleep_for(10ms);
            return {};
        }
        const auto sender = peer_uid(connection.get());
        if (!sender || *sender != ::geteuid()) return {};
        return connection;
    }

    // Messages are read side by side, so that a silent or slow connection holds up nobody queued behind it
    // and a sender slowed down by a busy machine is not cut off early; the callback is still called from
    // this one thread, one launch at a time, in the order the messages complete.
    void serve(const SecondLaunchCallback& callback) const
    {
        std::vector<Pending> pending;
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({m_wake_read.get(), POLLIN, 0});
            const bool room = pending.size() < k_max_pending_connections;
            fds.push_back({room ? m_listener.get() : -1, POLLIN, 0});
            int timeout = -1;
            const auto now = Clock::now();
            for (const auto& p : pending) {
                fds.push_back({p.connection.get(), POLLIN, 0});
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout < 0 ? INT_MAX : timeout));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;

            const auto after = Clock::now();
            std::vector<Pending> still_pending;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                Progress progress = Progress::Waiting;
                if (fds[i + 2].revents != 0) progress = read_available(pending[i]);
                if (progress == Progress::Waiting && after >= pending[i].deadline) progress = Progress::Dropped;
                if (progress == Progress::Waiting) {
                    still_pending.push_back(std::move(pending[i]));
                } else if (progress == Progress::Complete) {
                    pending[i].connection.reset();
                    deliver(callback, pending[i].bytes);
                }
            }
            pending = std::move(still_pending);

            if (room && fds[1].revents != 0) {
                if (UniqueFd connection = accept_connection())
                    pending.push_back({std::move(connection), {}, Clock::now() + k_connection_deadline});
            }
        }
    }

    static void deliver(const SecondLaunchCallback& callback, std::string_view bytes)
    {
        auto message = parse_launch_message(bytes);
        if (!message) return;
        try {
            callback(std::move(message->arguments), std::move(message->working_directory));
        } catch (...) {
            // The callback's failures are its own concern; the listener goes on.
        }
    }

    Acquire m_state;
    std::string m_path;
    UniqueFd m_lock;
    UniqueFd m_listener;
    UniqueFd m_wake_read;
    UniqueFd m_wake_write;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::thread m_worker;
};

bool make_wake_pipe(UniqueFd& read_end, UniqueFd& write_end)
{
    int fds[2];
    if (!make_cloexec_pipe(fds)) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// Called holding the lock, after the path was found vacant: clears a stale socket of ours and binds.
std::unique_ptr<Guard> become_primary(const std::string& path, UniqueFd lock)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!is_our_socket(info)) return std::make_unique<LocalGuard>(Acquire::Unguarded);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::make_unique<LocalGuard>(Acquire::Unguarded);
    } else if (errno != ENOENT) {
        return std::make_unique<LocalGuard>(Acquire::Unguarded);
    }

    UniqueFd wake_read, wake_write;
    if (!make_wake_pipe(wake_read, wake_write)) return std::make_unique<LocalGuard>(Acquire::Unguarded);

    UniqueFd listener(make_socket());
    if (!listener) return std::make_unique<LocalGuard>(Acquire::Unguarded);
    const sockaddr_un address = address_of(path);
    // The socket file takes its mode from the umask: only its owner may connect, whatever the caller's umask.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) return std::make_unique<LocalGuard>(Acquire::Unguarded);

    struct stat mine{};
    if (::lstat(path.c_str(), &mine) != 0 || ::fcntl(listener.get(), F_SETFL, O_NONBLOCK) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        if (::lstat(path.c_str(), &info) == 0 && info.st_dev == mine.st_dev && info.st_ino == mine.st_ino)
            ::unlink(path.c_str());
        return std::make_unique<LocalGuard>(Acquire::Unguarded);
    }
    return std::make_unique<LocalGuard>(path, std::move(lock), std::move(listener), std::move(wake_read),
                                        std::move(wake_write), mine.st_dev, mine.st_ino);
}

}  // namespace

std::string socket_path_for(std::string_view bundle_identifier)
{
    std::string path = "/tmp/";
    for (const char c : bundle_identifier) path.push_back((c == '.' || c == '-') ? '_' : c);
    path += "_si.sock";
    return path;
}

std::unique_ptr<Guard> Guard::acquire(std::string_view bundle_identifier, const std::vector<std::string>& arguments)
{
    const std::string path = socket_path_for(bundle_identifier);
    // A longer path would be truncated by bind and name some other file.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::make_unique<LocalGuard>(Acquire::Unguarded);

    const std::string message = build_launch_message(current_directory(), arguments);
    std::optional<std::string> lock_path;
    const auto give_up = Clock::now() + k_acquire_patience;
    for (;;) {
        switch (try_forward(path, message)) {
        case ForwardOutcome::Forwarded: return std::make_unique<LocalGuard>(Acquire::Forwarded);
        case ForwardOutcome::Unusable: return std::make_unique<LocalGuard>(Acquire::Unguarded);
        case ForwardOutcome::Vacant: break;
        }
        if (!lock_path) lock_path = lock_file_path(bundle_identifier);
        if (!lock_path) return std::make_unique<LocalGuard>(Acquire::Unguarded);

        UniqueFd lock;
        switch (instance::try_lock(*lock_path, lock)) {
        case LockOutcome::Held: return become_primary(path, std::move(lock));
        case LockOutcome::Failed: return std::make_unique<LocalGuard>(Acquire::Unguarded);
        case LockOutcome::Busy: break;
        }
        // Another launch holds the lock and is about to listen, or is just exiting.
        if (Clock::now() >= give_up) return std::make_unique<LocalGuard>(Acquire::Unguarded);
        std::this_thread::sleep_for(k_retry_pause);
    }
}

}  // namespace orvane::instance
