#include "update/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/posix_io.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"

namespace orvane::update {

namespace {

// gzip is decompressed here rather than by libarchive's own filter so that a stream that is cut short,
// fails its CRC or is followed by anything but another gzip member is refused, not silently accepted.
class GzipStream {
public:
    explicit GzipStream(std::span<const std::byte> input)
        : m_input(input)
        , m_buffer(k_buffer_size)
    {
    }
    ~GzipStream()
    {
        if (m_initialised) inflateEnd(&m_stream);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    Status open()
    {
        if (m_input.size() < 2 || m_input[0] != std::byte{0x1f} || m_input[1] != std::byte{0x8b})
            return fail(ErrorKind::Archive, "the update archive is not gzip data");
        if (inflateInit2(&m_stream, 16 + MAX_WBITS) != Z_OK)
            return fail(ErrorKind::Archive, "cannot start the gzip decompressor");
        m_initialised = true;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(m_input.data()));
        m_stream.avail_in = static_cast<uInt>(std::min<std::size_t>(m_input.size(), k_max_chunk));
        m_fed = m_stream.avail_in;
        return {};
    }

    // Decompresses into `out` until it is full or the last gzip member ends; returns the byte count.
    // After a failure error() is set and what this call produced is not to be used.
    std::size_t fill(std::span<std::byte> out)
    {
        if (finished()) return 0;
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = static_cast<uInt>(out.size());
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0 && m_fed < m_input.size()) feed();
            int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                if (!next_member()) break;
                continue;
            }
            if (rc == Z_BUF_ERROR && m_stream.avail_in == 0 && m_fed == m_input.size()) {
                set_error("the update archive's gzip data is truncated");
                return 0;
            }
            if (rc == Z_BUF_ERROR && m_stream.avail_in > 0) rc = Z_DATA_ERROR;  // no progress possible
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                set_error(std::string("the update archive's gzip data is corrupt: ") +
                          (m_stream.msg ? m_stream.msg : "inflate failed"));
                return 0;
            }
        }
        if (m_error) return 0;
        return out.size() - m_stream.avail_out;
    }

    // The next piece of decompressed data, in a buffer of the stream's own: empty at the end, or after a
    // failure (error() says which). The previous piece is overwritten; libarchive keeps reading the block
    // it was last given until it asks for the next one.
    std::span<const std::byte> next()
    {
        std::size_t size = fill(m_buffer);
        if (m_error) return {};
        m_last = std::span(m_buffer.data(), size);
        m_produced += size;
        return m_last;
    }

    // What follows the first `consumed` bytes of the decompressed data in the last piece, which must hold
    // them; nullopt when they begin in an earlier piece, which is gone.
    std::optional<std::span<const std::byte>> after(std::uint64_t consumed) const
    {
        if (consumed > m_produced || m_produced - consumed > m_last.size()) return std::nullopt;
        return m_last.last(static_cast<std::size_t>(m_produced - consumed));
    }

    const std::optional<Error>& error() const { return m_error; }

private:
    static constexpr std::size_t k_max_chunk = 1u << 30;
    static constexpr std::size_t k_buffer_size = 256 * 1024;

    // No more data: the last member ended, or the data failed.
    bool finished() const { return m_finished || m_error; }

    void feed()
    {
        std::size_t n = std::min<std::size_t>(m_input.size() - m_fed, k_max_chunk);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(m_input.data() + m_fed));
        m_stream.avail_in = static_cast<uInt>(n);
        m_fed += n;
    }

    // After one gzip member: another member may follow (RFC 1952), anything else is refused.
    bool next_member()
    {
        std::size_t rest = m_stream.avail_in + (m_input.size() - m_fed);
        if (rest == 0) {
            m_finished = true;
            return false;
        }
        const std::byte* at = m_input.data() + (m_input.size() - rest);
        if (rest < 2 || at[0] != std::byte{0x1f} || at[1] != std::byte{0x8b}) {
            set_error("unexpected data after the update archive's gzip stream");
            return false;
        }
        inflateReset(&m_stream);
        return true;
    }

    void set_error(std::string text) { m_error = Error{ErrorKind::Archive, std::move(text), 0}; }

    std::span<const std::byte> m_input;
    z_stream m_stream{};
    bool m_initialised = false;
    bool m_finished = false;
    std::size_t m_fed = 0;
    std::optional<Error> m_error;
    std::vector<std::byte> m_buffer;    // on the heap: worker threads may have small stacks (512 KiB on macOS)
    std::span<const std::byte> m_last;  // the piece next() gave last
    std::uint64_t m_produced = 0;       // decompressed bytes given out so far
};

la_ssize_t read_callback(archive*, void* data, const void** block)
{
    auto* source = static_cast<GzipStream*>(data);
    auto piece = source->next();
    if (source->error()) return -1;
    *block = piece.data();
    return static_cast<la_ssize_t>(piece.size());
}

// What went wrong in the reader. The decompressor's own error comes first: libarchive only learns that
// its read callback failed, and then has no message of its own (archive_error_string gives null).
std::unexpected<Error> read_failure(archive* reader, const GzipStream& source)
{
    if (source.error()) return std::unexpected(*source.error());
    const char* text = archive_error_string(reader);
    return fail(ErrorKind::Archive, text && *text ? text : "the update archive cannot be read");
}

// Only zero padding may follow the tar end record: neither in the rest of the piece the reader found the
// record in, nor in any piece after it. The reader consumes the tar data in blocks of 512 bytes and the
// pieces are multiples of that size, so it takes a new piece only once the one before is used up: what it
// left unread is in the last piece.
Status check_end(archive* reader, GzipStream& source)
{
    const la_int64_t consumed = archive_filter_bytes(reader, 0);
    auto rest = consumed < 0 ? std::nullopt : source.after(static_cast<std::uint64_t>(consumed));
    if (!rest) return fail(ErrorKind::Archive, "the end of the update archive's tar data cannot be checked");
    auto only_zeros = [](std::span<const std::byte> bytes) {
        return std::ranges::all_of(bytes, [](std::byte b) { return b == std::byte{0}; });
    };
    if (!only_zeros(*rest)) return fail(ErrorKind::Archive, "unexpected data after the tar archive's end");
    for (;;) {
        auto piece = source.next();
        if (source.error()) return std::unexpected(*source.error());
        if (piece.empty()) return {};
        if (!only_zeros(piece)) return fail(ErrorKind::Archive, "unexpected data after the tar archive's end");
    }
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

std::unexpected<Error> refuse(std::string_view path, std::string_view why)
{
    return fail(ErrorKind::Archive, "archive entry '" + std::string(path) + "' " + std::string(why));
}

// The entry path without its first component, split into components ("" and "." left out).
// Fails for absolute paths and ".." components.
Result<std::vector<std::string>> entry_components(std::string_view path)
{
    if (path.starts_with('/')) return refuse(path, "has an absolute path");
    std::vector<std::string> parts;
    bool first = true;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part == "..") return refuse(path, "climbs out with \"..\"");
        if (part.empty() || (part == "." && !first)) continue;
        if (first) {
            first = false;
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Opens the directories of entries below the staging directory, never following a symbolic link and
// creating the missing ones, and keeps them open: entries of one folder mostly come together, and a new
// folder is mostly opened from its parent, so a path is resolved from the staging directory only when
// neither is open yet. An open directory can be trusted for later entries because no entry may replace
// or remove one (entries never replace what exists; hard links cannot name a directory).
class DirectoryCache {
public:
    explicit DirectoryCache(int root_fd)
        : m_max_open(max_open_for_this_process())
        , m_root(root_fd)
    {
    }

    // The directory holding parts[0..count), opened (and created when `create` is set). The descriptor
    // stays valid until the next call.
    Result<int> open(const std::vector<std::string>& parts, std::size_t count, std::string_view entry, bool create)
    {
        if (count == 0) return m_root;
        std::string key = join(parts, count);
        if (auto it = m_open.find(key); it != m_open.end()) return it->second.get();

        int at = m_root;
        std::size_t i = 0;
        if (count > 1) {
            if (auto it = m_open.find(join(parts, count - 1)); it != m_open.end()) {
                at = it->second.get();
                i = count - 1;
            }
        }
        UniqueFd current;
        for (; i < count; ++i) {
            int fd = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                if (::mkdirat(at, parts[i].c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
                m_created_dirs.push_back(join(parts, i + 1));
                fd = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return refuse(entry, "passes through a symbolic link or a file");
                if (errno == ENOENT) return refuse(entry, "refers to a path that is not in the archive");
                return fail_errno();
            }
            current.reset(fd);
            at = fd;
        }
        // Bounded, so that an archive of many folders cannot use up the process's descriptors.
        if (m_open.size() >= m_max_open) m_open.clear();
        return m_open.emplace(std::move(key), std::move(current)).first->second.get();
    }

    // Directories made on the way for entries that came before their own directory entry.
    const std::vector<std::string>& created_dirs() const { return m_created_dirs; }

private:
    // A quarter of what the process may open, at most 128: the rest stays for the files being written,
    // libarchive, and whatever else the process has open (macOS gives 256 by default, a shell may give less).
    static std::size_t max_open_for_this_process()
    {
        constexpr std::size_t k_most = 128;
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return k_most;
        return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, k_most);
    }

    std::size_t m_max_open;
    int m_root;
    std::unordered_map<std::string, UniqueFd> m_open;
    std::vector<std::string> m_created_dirs;
};

// The permission bits a new file gets when created with `mode` are known only when nothing but the umask
// reduces them: no default ACL on the staging directory (our folders below it inherit none either) and a
// umask that can be read without changing it. Then files are created with their final mode and need no
// chmod of their own unless the umask takes bits away; otherwise every file is created private and
// chmod-ed once written.
std::optional<mode_t> creation_umask(int staging_fd)
{
#if defined(__linux__)
    if (::fgetxattr(staging_fd, "system.posix_acl_default", nullptr, 0) >= 0) return std::nullopt;
    if (errno != ENODATA && errno != ENOTSUP) return std::nullopt;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        std::string_view digits = std::string_view(line).substr(6);
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
        if (ec != std::errc() || end != digits.data() + digits.size() || value > 0777) return std::nullopt;
        return static_cast<mode_t>(value);
    }
#else
    (void)staging_fd;
#endif
    return std::nullopt;
}

// One step of the unpacking, in archive order: an entry (what the tar header says), or a piece of the
// contents of the regular file whose entry came last.
struct Step {
    enum class Kind { Entry, Contents } kind = Kind::Entry;
    // Entry: its path as the archive spells it, its type, permission bits and link target.
    std::string path;
    mode_t type = 0;
    mode_t mode = 0;
    std::optional<std::string> hard_link;
    std::optional<std::string> symlink;
    // Contents: pieces of the file one after the other, and where each goes. The file's last piece has
    // `end`: the size to extend the file to when its data stops short of it (a sparse file may end in a
    // hole that no piece reaches), else 0.
    struct Extent {
        off_t offset;
        std::size_t size;
    };
    std::vector<std::byte> bytes;
    std::vector<Extent> extents;
    std::optional<off_t> end;
};

struct PendingDir {
    std::vector<std::string> parts;
    mode_t mode;
};

// Carries the steps out on the file system, one after the other: every name is resolved and created
// here, in archive order, so each entry meets exactly the entries before it.
class Unpacker {
public:
    explicit Unpacker(int staging_fd)
        : m_dirs(staging_fd)
        , m_umask(creation_umask(staging_fd))
    {
    }

    Status apply(const Step& step) { return step.kind == Step::Kind::Entry ? entry(step) : contents(step); }

    // Directory permissions are set last, so that a read-only directory can still be filled.
    Status finish()
    {
        for (const auto& dir : m_dirs.created_dirs()) {
            if (m_dir_modes_set.contains(dir)) continue;
            auto parts = split(dir);
            int fd = ORVANE_TRY(m_dirs.open(parts, parts.size(), dir, false));
            if (::fchmod(fd, 0755) != 0) return fail_errno();
        }
        for (const auto& dir : m_pending) {
            int fd = ORVANE_TRY(m_dirs.open(dir.parts, dir.parts.size(), join(dir.parts, dir.parts.size()), false));
            if (::fchmod(fd, dir.mode) != 0) return fail_errno();
        }
        return {};
    }

private:
    static std::vector<std::string> split(std::string_view s)
    {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at <= s.size()) {
            std::size_t end = s.find('/', at);
            if (end == std::string_view::npos) end = s.size();
            out.emplace_back(s.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    Status entry(const Step& step)
    {
        auto parts = ORVANE_TRY(entry_components(step.path));
        if (step.hard_link) return hard_link(step.path, parts, *step.hard_link);
        switch (step.type) {
        case AE_IFDIR: return directory(step.path, parts, step.mode);
        case AE_IFREG: return regular(step.path, parts, step.mode);
        case AE_IFLNK: return symlink(step.path, parts, step.symlink);
        default: return refuse(step.path, "is a device, FIFO or socket, which an update never contains");
        }
    }

    Result<int> parent(std::string_view path, const std::vector<std::string>& parts)
    {
        return m_dirs.open(parts, parts.size() - 1, path, true);
    }

    Status directory(std::string_view path, const std::vector<std::string>& parts, mode_t mode)
    {
        if (parts.empty()) return {};  // the bundle directory itself: the staging directory
        int dir = ORVANE_TRY(parent(path, parts));
        const std::string& name = parts.back();
        if (::mkdirat(dir, name.c_str(), 0700) != 0) {
            if (errno != EEXIST) return fail_errno();
            struct stat st{};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
            if (!S_ISDIR(st.st_mode)) return refuse(path, "would replace an earlier entry that is not a directory");
        }
        m_dir_modes_set.insert(join(parts, parts.size()));
        m_pending.push_back({parts, mode});
        return {};
    }

    Result<int> create_leaf(std::string_view path, const std::vector<std::string>& parts)
    {
        if (parts.empty()) return refuse(path, "would replace the bundle directory");
        return parent(path, parts);
    }

    // A file created read-only is still open for writing: the mode applies to later opens. When the umask
    // would change the mode, the file is created private and gets its mode once written.
    Status regular(std::string_view path, const std::vector<std::string>& parts, mode_t mode)
    {
        int dir = ORVANE_TRY(create_leaf(path, parts));
        const bool exact = m_umask && (mode & *m_umask) == 0;
        m_file.reset(::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              exact ? mode : mode_t{0600}));
        if (!m_file) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        m_file_mode = exact ? std::nullopt : std::optional(mode);
        return {};
    }

    Status contents(const Step& step)
    {
        const int fd = m_file.get();
        const std::byte* p = step.bytes.data();
        for (const auto& extent : step.extents) {
            std::size_t left = extent.size;
            off_t at = extent.offset;
            while (left > 0) {
                const ssize_t n = retry_eintr([&] { return ::pwrite(fd, p, left, at); });
                if (n < 0) return fail_errno();
                p += n;
                left -= static_cast<std::size_t>(n);
                at += n;
            }
        }
        if (!step.end) return {};
        if (*step.end > 0 && ::ftruncate(fd, *step.end) != 0) return fail_errno();
        if (m_file_mode && ::fchmod(fd, *m_file_mode) != 0) return fail_errno();
        m_file.reset();
        return {};
    }

    Status symlink(std::string_view path, const std::vector<std::string>& parts,
                   const std::optional<std::string>& target)
    {
        if (!target) return refuse(path, "is a symbolic link without a target");
        int dir = ORVANE_TRY(create_leaf(path, parts));
        if (::symlinkat(target->c_str(), dir, parts.back().c_str()) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    Status hard_link(std::string_view path, const std::vector<std::string>& parts, std::string_view link)
    {
        auto target = entry_components(link);
        if (!target) return refuse(path, "is a hard link to a path outside the bundle");
        if (target->empty()) return refuse(path, "is a hard link to the bundle directory");
        int target_dir = ORVANE_TRY(m_dirs.open(*target, target->size() - 1, path, false));
        // The cache may close it on its next call: the target's folder stays open while the link's parent
        // is opened.
        UniqueFd target_fd(::fcntl(target_dir, F_DUPFD_CLOEXEC, 0));
        if (!target_fd) return fail_errno();
        struct stat st{};
        if (::fstatat(target_fd.get(), target->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(path, "is a hard link to a path that is not in the archive");
        if (S_ISDIR(st.st_mode)) return refuse(path, "is a hard link to a directory");
        int dir = ORVANE_TRY(create_leaf(path, parts));
        // Flags 0: a link to a symbolic link links the link itself, which lies inside staging.
        if (::linkat(target_fd.get(), target->back().c_str(), dir, parts.back().c_str(), 0) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    DirectoryCache m_dirs;
    std::optional<mode_t> m_umask;  // when it alone decides the mode of a new file
    UniqueFd m_file;                // the regular file being written
    std::optional<mode_t> m_file_mode;
    std::vector<PendingDir> m_pending;
    std::set<std::string> m_dir_modes_set;
};

// Hands the steps to a thread of its own that applies them in the order given, while the reader goes on
// to the next entries, as tar writes while gzip decompresses. Memory stays bounded: the reader waits while
// too much is queued. Without a thread, each step is applied at once.
class StepQueue {
public:
    explicit StepQueue(Unpacker& unpacker)
        : m_unpacker(unpacker)
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_inline = true;
        }
    }

    ~StepQueue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    // Queues `step`; fails with the failure of an earlier step, if there was one.
    Status push(Step step)
    {
        if (m_inline) return m_unpacker.apply(step);
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] {
            return m_failure || m_queue.empty() ||
                   (m_queued_bytes + step.bytes.size() <= k_max_bytes && m_queue.size() < k_max_steps);
        });
        if (m_failure) return std::unexpected(*m_failure);
        m_queued_bytes += step.bytes.size();
        m_queue.push_back(std::move(step));
        if (m_queue.size() == 1) m_work.notify_one();
        return {};
    }

    // Waits until every queued step is applied; the first failure, if there was one.
    Status finish()
    {
        if (m_inline) return {};
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_failure || (m_queue.empty() && !m_busy); });
        if (m_failure) return std::unexpected(*m_failure);
        return {};
    }

private:
    // Bytes and steps waiting; the batch being applied may hold as much again.
    static constexpr std::size_t k_max_bytes = 2u << 20;
    static constexpr std::size_t k_max_steps = 256;

    void run()
    {
        std::deque<Step> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_stop) return;
                batch.swap(m_queue);
                m_queued_bytes = 0;
                m_busy = true;
            }
            m_room.notify_all();
            std::optional<Error> failure;
            for (const auto& step : batch) {
                if (auto applied = m_unpacker.apply(step); !applied) {
                    failure = applied.error();
                    break;
                }
            }
            batch.clear();
            {
                std::lock_guard lock(m_mutex);
                m_failure = std::move(failure);
                m_busy = false;
            }
            m_room.notify_all();
            // After a failure nothing more is applied: the reader stops at its next push.
            if (m_failure) return;
        }
    }

    Unpacker& m_unpacker;
    std::mutex m_mutex;
    std::condition_variable m_work;  // the applier waits for steps
    std::condition_variable m_room;  // the reader waits for room, or for the end
    std::deque<Step> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::optional<Error> m_failure;
    bool m_inline = false;
    std::thread m_thread;
};

// Reads an entry's contents and queues them, in steps of at most about k_step_bytes.
Status read_contents(archive* reader, const GzipStream& source, StepQueue& steps)
{
    constexpr std::size_t k_step_bytes = 1u << 20;
    Step step{.kind = Step::Kind::Contents};
    la_int64_t written_end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            step.end = offset > written_end ? offset : 0;
            return steps.push(std::move(step));
        }
        if (rc != ARCHIVE_OK) return read_failure(reader, source);
        if (size == 0) continue;
        const auto* bytes = static_cast<const std::byte*>(block);
        if (!step.extents.empty() &&
            step.extents.back().offset + static_cast<off_t>(step.extents.back().size) == offset)
            step.extents.back().size += size;
        else
            step.extents.push_back({offset, size});
        step.bytes.insert(step.bytes.end(), bytes, bytes + size);
        written_end = std::max<la_int64_t>(written_end, offset + static_cast<la_int64_t>(size));
        if (step.bytes.size() >= k_step_bytes) {
            ORVANE_TRY(steps.push(std::move(step)));
            step = Step{.kind = Step::Kind::Contents};
        }
    }
}

// Reads the entries and queues what they ask for. A failure of the reader comes after the failure of an
// earlier entry, as if each entry were applied before the next one is read.
Status read_entries(archive* reader, const GzipStream& source, StepQueue& steps, const StopToken& stop)
{
    for (;;) {
        if (stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(reader, &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return read_failure(reader, source);
        const char* path = archive_entry_pathname(e);
        if (!path) return fail(ErrorKind::Archive, "archive entry without a path");
        Step step{.path = path, .type = archive_entry_filetype(e), .mode = archive_entry_perm(e) & 0777};
        if (const char* link = archive_entry_hardlink(e)) step.hard_link = link;
        if (const char* link = archive_entry_symlink(e)) step.symlink = link;
        const bool has_contents = !step.hard_link && step.type == AE_IFREG;
        ORVANE_TRY(steps.push(std::move(step)));
        if (has_contents) ORVANE_TRY(read_contents(reader, source, steps));
        if (source.error()) return std::unexpected(*source.error());
    }
}

}  // namespace

Status unpack_archive(std::span<const std::byte> archive_bytes, int staging_dir_fd, StopToken stop)
{
    GzipStream gzip(archive_bytes);
    ORVANE_TRY(gzip.open());

    ArchivePtr reader(archive_read_new());
    if (!reader) return fail(ErrorKind::Archive, "cannot create the archive reader");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &gzip, nullptr, read_callback, nullptr) != ARCHIVE_OK)
        return read_failure(reader.get(), gzip);

    Unpacker unpacker(staging_dir_fd);
    StepQueue steps(unpacker);
    auto read = read_entries(reader.get(), gzip, steps, stop);
    if (read) read = check_end(reader.get(), gzip);
    ORVANE_TRY(steps.finish());
    ORVANE_TRY(read);
    return unpacker.finish();
}

}  // namespace orvane::update
