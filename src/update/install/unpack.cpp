#include "update/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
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
#include "base/unique_fd.hpp"

namespace orvane::update {

namespace {

// gzip is decompressed here rather than by libarchive's own filter so that a stream that is cut short,
// fails its CRC or is followed by anything but another gzip member is refused, not silently accepted.
class GzipStream {
public:
    explicit GzipStream(std::span<const std::byte> input)
        : m_input(input)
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

    // No more data: the last member ended, or the data failed.
    bool finished() const { return m_finished || m_error; }
    const std::optional<Error>& error() const { return m_error; }

private:
    static constexpr std::size_t k_max_chunk = 1u << 30;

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
};

// Decompresses on a thread of its own, a few buffers ahead of the tar reader, so that inflating and
// writing files overlap as they do in a gzip | tar pipeline. Memory stays bounded by the buffers. The
// reader holds one buffer at a time: libarchive keeps reading the block it was last given until it
// asks for the next one. When no thread can be started, the reader's thread decompresses.
class InflateAhead {
public:
    explicit InflateAhead(GzipStream& gzip)
        : m_gzip(gzip)
    {
        // On the heap: worker threads may have small stacks (512 KiB on macOS).
        for (auto& slot : m_slots) slot.bytes.resize(k_slot_size);
        try {
            m_thread = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            m_inline = true;
        }
    }

    ~InflateAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_space.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // The next piece of decompressed data; empty at the end, or after a failure (error() says which).
    // The previous piece is given back and must not be used any more.
    std::span<const std::byte> next()
    {
        if (m_inline) return next_inline();
        std::unique_lock lock(m_mutex);
        if (m_taken > m_released) {
            m_released = m_taken;
            m_space.notify_one();
        }
        m_data.wait(lock, [this] { return m_produced > m_taken || m_done; });
        if (m_produced > m_taken) {
            const Slot& slot = m_slots[m_taken++ % k_slots];
            return std::span(slot.bytes.data(), slot.size);
        }
        m_error = m_failure;
        return {};
    }

    // The decompressor's failure, once next() has reported it (owned by the reader's thread).
    const std::optional<Error>& error() const { return m_error; }

private:
    static constexpr std::size_t k_slots = 4;
    static constexpr std::size_t k_slot_size = 256 * 1024;

    struct Slot {
        std::vector<std::byte> bytes;
        std::size_t size = 0;
    };

    void produce()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_space.wait(lock, [this] { return m_stop || m_produced < m_released + k_slots; });
                if (m_stop) return;
                index = m_produced % k_slots;
            }
            Slot& slot = m_slots[index];
            slot.size = m_gzip.fill(slot.bytes);
            const bool end = m_gzip.finished();
            {
                std::lock_guard lock(m_mutex);
                if (m_gzip.error()) {
                    m_failure = m_gzip.error();
                } else if (slot.size > 0) {
                    ++m_produced;
                }
                m_done = end;
            }
            m_data.notify_one();
            if (end) return;
        }
    }

    std::span<const std::byte> next_inline()
    {
        if (m_gzip.finished()) {
            m_error = m_gzip.error();
            return {};
        }
        Slot& slot = m_slots[0];
        slot.size = m_gzip.fill(slot.bytes);
        m_error = m_gzip.error();
        if (m_error) return {};
        return std::span(slot.bytes.data(), slot.size);
    }

    GzipStream& m_gzip;
    std::array<Slot, k_slots> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_space;  // the producer waits for a free slot
    std::condition_variable m_data;   // the reader waits for a filled one
    std::size_t m_produced = 0;       // slots filled, ever
    std::size_t m_taken = 0;          // slots handed to the reader, ever
    std::size_t m_released = 0;       // slots the reader gave back, ever
    bool m_done = false;
    bool m_stop = false;
    std::optional<Error> m_failure;  // guarded by m_mutex
    std::optional<Error> m_error;    // the reader's copy
    bool m_inline = false;
    std::thread m_thread;
};

la_ssize_t read_callback(archive*, void* data, const void** block)
{
    auto* source = static_cast<InflateAhead*>(data);
    auto piece = source->next();
    if (source->error()) return -1;
    *block = piece.data();
    return static_cast<la_ssize_t>(piece.size());
}

// What went wrong in the reader. The decompressor's own error comes first: libarchive only learns that
// its read callback failed, and then has no message of its own (archive_error_string gives null).
std::unexpected<Error> read_failure(archive* reader, const InflateAhead& source)
{
    if (source.error()) return std::unexpected(*source.error());
    const char* text = archive_error_string(reader);
    return fail(ErrorKind::Archive, text && *text ? text : "the update archive cannot be read");
}

// Reads what is left after the tar reader stopped: only zero padding may follow its end marker.
Status drain(InflateAhead& source)
{
    for (;;) {
        auto piece = source.next();
        if (source.error()) return std::unexpected(*source.error());
        if (piece.empty()) return {};
        for (std::byte b : piece)
            if (b != std::byte{0}) return fail(ErrorKind::Archive, "unexpected data after the tar archive's end");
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
        : m_root(root_fd)
    {
    }

    // The directory holding parts[0..count), opened (and created when `create` is set). The descriptor
    // stays valid until the next call.
    Result<int> open(const std::vector<std::string>& parts, std::size_t count, std::string_view entry, bool create)
    {
        if (count == 0) return m_root;
        std::string key = join(parts, count);
        if (auto it = m_open.find(key); it != m_open.end()) return it->second->get();

        int at = m_root;
        std::size_t i = 0;
        if (count > 1) {
            if (auto it = m_open.find(join(parts, count - 1)); it != m_open.end()) {
                at = it->second->get();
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
        if (m_open.size() >= k_max_open) m_open.clear();
        return m_open.emplace(std::move(key), std::make_shared<UniqueFd>(std::move(current))).first->second->get();
    }

    // The directory holding parts[0..count) when it is open already, shared so that it stays open for
    // whoever holds it after the cache lets it go.
    std::shared_ptr<UniqueFd> cached(const std::vector<std::string>& parts, std::size_t count) const
    {
        if (auto it = m_open.find(join(parts, count)); it != m_open.end()) return it->second;
        return nullptr;
    }

    // Directories made on the way for entries that came before their own directory entry.
    const std::vector<std::string>& created_dirs() const { return m_created_dirs; }

private:
    static constexpr std::size_t k_max_open = 128;

    int m_root;
    std::unordered_map<std::string, std::shared_ptr<UniqueFd>> m_open;
    std::vector<std::string> m_created_dirs;
};

// File contents on their way to disk: pieces of one file and what to do once they are written.
struct WriteJob {
    std::shared_ptr<UniqueFd> file;  // closed when the file's last job is done with it
    // The first job of a file creates it: `name` in `dir`, with `create_mode`; `path` names the entry.
    struct Create {
        std::shared_ptr<UniqueFd> dir;
        std::string name;
        std::string path;
        mode_t mode;
    };
    std::optional<Create> create;
    std::vector<std::byte> bytes;  // the pieces, one after the other
    struct Extent {
        off_t offset;
        std::size_t size;
    };
    std::vector<Extent> extents;  // where each piece of `bytes` goes
    bool last = false;            // then: extend to `size` when it is larger than the data, set `mode`
    off_t size = 0;
    std::optional<mode_t> mode;  // none: the file was created with it
};

Status write_job(const WriteJob& job)
{
    if (job.create) {
        const auto& c = *job.create;
        // A file created read-only is still open for writing: the mode applies to later opens.
        job.file->reset(
            ::openat(c.dir->get(), c.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, c.mode));
        if (!*job.file) {
            if (errno == EEXIST) return refuse(c.path, "would replace an earlier entry");
            return fail_errno();
        }
    }
    const int fd = job.file->get();
    const std::byte* p = job.bytes.data();
    for (const auto& extent : job.extents) {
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
    if (!job.last) return {};
    if (job.size > 0 && ::ftruncate(fd, job.size) != 0) return fail_errno();
    if (job.mode && ::fchmod(fd, *job.mode) != 0) return fail_errno();
    return {};
}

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

// Writes file contents on a thread of its own while the next entries are read and their paths resolved,
// much as tar writes while gzip decompresses. Every name is still resolved and created by the reader's
// thread, in archive order; the writer only fills files that are already open, through their
// descriptors, so it never looks a path up. Memory and open descriptors stay bounded: the reader waits
// while too much is queued. Without a thread, jobs are written at once.
class ContentWriter {
public:
    ContentWriter()
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_inline = true;
        }
    }

    ~ContentWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    // Queues `job`; fails with the first failure of an earlier job, if there was one.
    Status submit(WriteJob job)
    {
        if (m_inline) return write_job(job);
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] {
            return m_failure || m_queue.empty() ||
                   (m_queued_bytes + job.bytes.size() <= k_max_bytes && m_queue.size() < k_max_jobs);
        });
        if (m_failure) return std::unexpected(*m_failure);
        m_queued_bytes += job.bytes.size();
        m_queue.push_back(std::move(job));
        if (m_queue.size() == 1) m_work.notify_one();
        return {};
    }

    // Waits until every queued job is written; the first failure, if there was one.
    Status finish()
    {
        if (m_inline) return {};
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_failure || (m_queue.empty() && !m_busy); });
        if (m_failure) return std::unexpected(*m_failure);
        return {};
    }

private:
    // Bytes and jobs (each holding a descriptor) waiting; the batch being written may hold as much again.
    static constexpr std::size_t k_max_bytes = 2u << 20;
    static constexpr std::size_t k_max_jobs = 64;

    void run()
    {
        std::deque<WriteJob> batch;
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
            {
                // After a failure nothing more is written: the unpacking stops at its next submit.
                std::lock_guard lock(m_mutex);
                if (m_failure) batch.clear();
            }
            for (const auto& job : batch) {
                if (auto written = write_job(job); !written) {
                    failure = written.error();
                    break;
                }
            }
            batch.clear();
            {
                std::lock_guard lock(m_mutex);
                if (failure && !m_failure) m_failure = std::move(failure);
                m_busy = false;
            }
            m_room.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;  // the writer waits for jobs
    std::condition_variable m_room;  // the reader waits for room, or for the end
    std::deque<WriteJob> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::optional<Error> m_failure;
    bool m_inline = false;
    std::thread m_thread;
};

// Reads an entry's contents and hands them to the writer, in jobs of at most about k_job_bytes.
Status write_contents(archive* reader, const InflateAhead& source, ContentWriter& writer, WriteJob::Create create,
                      std::optional<mode_t> mode, la_int64_t expected_size)
{
    constexpr std::size_t k_job_bytes = 1u << 20;
    auto file = std::make_shared<UniqueFd>();
    WriteJob job;
    job.file = file;
    job.create = std::move(create);
    job.bytes.reserve(static_cast<std::size_t>(std::clamp<la_int64_t>(expected_size, 0, k_job_bytes)));
    la_int64_t written_end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            // The offset at the end is the file's full size: a sparse file may end in a hole that no
            // data block reaches (an all-hole file has no data block at all).
            job.last = true;
            job.size = offset > written_end ? offset : 0;
            job.mode = mode;
            job.file = std::move(file);
            return writer.submit(std::move(job));
        }
        if (rc != ARCHIVE_OK) return read_failure(reader, source);
        if (size == 0) continue;
        const auto* bytes = static_cast<const std::byte*>(block);
        if (!job.extents.empty() && job.extents.back().offset + static_cast<off_t>(job.extents.back().size) == offset)
            job.extents.back().size += size;
        else
            job.extents.push_back({offset, size});
        job.bytes.insert(job.bytes.end(), bytes, bytes + size);
        written_end = std::max<la_int64_t>(written_end, offset + static_cast<la_int64_t>(size));
        if (job.bytes.size() >= k_job_bytes) {
            if (auto queued = writer.submit(std::move(job)); !queued) return queued;
            job = WriteJob{};
            job.file = file;
            job.bytes.reserve(k_job_bytes);
        }
    }
}

struct PendingDir {
    std::vector<std::string> parts;
    mode_t mode;
};

class Unpacker {
public:
    Unpacker(archive* reader, const InflateAhead& source, int staging_fd)
        : m_reader(reader)
        , m_source(source)
        , m_dirs(staging_fd)
        , m_umask(creation_umask(staging_fd))
        , m_root(std::make_shared<UniqueFd>(::fcntl(staging_fd, F_DUPFD_CLOEXEC, 0)))
    {
    }

    Status entry(archive_entry* e)
    {
        const char* raw = archive_entry_pathname(e);
        if (!raw) return fail(ErrorKind::Archive, "archive entry without a path");
        std::string_view path = raw;
        auto parts = entry_components(path);
        if (!parts) return std::unexpected(parts.error());
        mode_t mode = archive_entry_perm(e) & 0777;

        if (const char* link = archive_entry_hardlink(e)) return hard_link(path, *parts, link);
        if (archive_entry_filetype(e) != AE_IFREG) {
            if (auto written = m_writer.finish(); !written) return written;
        }

        switch (archive_entry_filetype(e)) {
        case AE_IFDIR: return directory(path, *parts, mode);
        case AE_IFREG: return regular(path, *parts, mode, archive_entry_size(e));
        case AE_IFLNK: return symlink(path, *parts, e);
        default: return refuse(path, "is a device, FIFO or socket, which an update never contains");
        }
    }

    // Directory permissions are set last, so that a read-only directory can still be filled.
    Status finish()
    {
        if (auto written = m_writer.finish(); !written) return written;
        for (const auto& dir : m_dirs.created_dirs()) {
            if (m_dir_modes_set.contains(dir)) continue;
            auto parts = split(dir);
            auto fd = m_dirs.open(parts, parts.size(), dir, false);
            if (!fd) return std::unexpected(fd.error());
            if (::fchmod(*fd, 0755) != 0) return fail_errno();
        }
        for (const auto& dir : m_pending) {
            auto fd = m_dirs.open(dir.parts, dir.parts.size(), join(dir.parts, dir.parts.size()), false);
            if (!fd) return std::unexpected(fd.error());
            if (::fchmod(*fd, dir.mode) != 0) return fail_errno();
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

    Result<int> parent(std::string_view path, const std::vector<std::string>& parts)
    {
        return m_dirs.open(parts, parts.size() - 1, path, true);
    }

    Status directory(std::string_view path, const std::vector<std::string>& parts, mode_t mode)
    {
        if (parts.empty()) return {};  // the bundle directory itself: the staging directory
        auto dir = parent(path, parts);
        if (!dir) return std::unexpected(dir.error());
        const std::string& name = parts.back();
        if (::mkdirat(*dir, name.c_str(), 0700) != 0) {
            if (errno != EEXIST) return fail_errno();
            struct stat st{};
            if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
            if (!S_ISDIR(st.st_mode)) return refuse(path, "would replace an earlier entry that is not a directory");
        }
        std::string key = join(parts, parts.size());
        m_dir_modes_set.insert(key);
        m_pending.push_back({parts, mode});
        return {};
    }

    Result<int> create_leaf(std::string_view path, const std::vector<std::string>& parts)
    {
        if (parts.empty()) return refuse(path, "would replace the bundle directory");
        return parent(path, parts);
    }

    // The file is created by the writer, in archive order, in its folder's descriptor: the reader goes on
    // to the next entry meanwhile. Only a folder that is open already is handed over; resolving one, and
    // every entry that is not a regular file, first waits for the files before it to exist, so that names
    // meet each other exactly as if every entry were created in turn.
    Status regular(std::string_view path, const std::vector<std::string>& parts, mode_t mode, la_int64_t size)
    {
        if (parts.empty()) return refuse(path, "would replace the bundle directory");
        auto dir = parts.size() == 1 ? m_root : m_dirs.cached(parts, parts.size() - 1);
        if (!dir || !*dir) {
            if (auto written = m_writer.finish(); !written) return written;
            auto opened = parent(path, parts);
            if (!opened) return std::unexpected(opened.error());
            dir = parts.size() == 1 ? nullptr : m_dirs.cached(parts, parts.size() - 1);
            if (!dir) {
                // The staging directory itself, or a folder the cache let go at once: a copy of its own.
                dir = std::make_shared<UniqueFd>(::fcntl(*opened, F_DUPFD_CLOEXEC, 0));
                if (!*dir) return fail_errno();
            }
        }
        const bool exact = m_umask && (mode & *m_umask) == 0;
        WriteJob::Create create{std::move(dir), parts.back(), std::string(path), exact ? mode : mode_t{0600}};
        return write_contents(m_reader, m_source, m_writer, std::move(create),
                              exact ? std::nullopt : std::optional(mode), size);
    }

    Status symlink(std::string_view path, const std::vector<std::string>& parts, archive_entry* e)
    {
        const char* target = archive_entry_symlink(e);
        if (!target) return refuse(path, "is a symbolic link without a target");
        auto dir = create_leaf(path, parts);
        if (!dir) return std::unexpected(dir.error());
        if (::symlinkat(target, *dir, parts.back().c_str()) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    Status hard_link(std::string_view path, const std::vector<std::string>& parts, std::string_view link)
    {
        // The target is linked once it is complete, contents and mode, as when files were written in
        // order: a file system that caches attributes per name (FUSE) would otherwise keep showing the
        // link's view of the mode from before the writer set it.
        if (auto written = m_writer.finish(); !written) return written;
        auto target = entry_components(link);
        if (!target) return refuse(path, "is a hard link to a path outside the bundle");
        if (target->empty()) return refuse(path, "is a hard link to the bundle directory");
        auto target_dir = m_dirs.open(*target, target->size() - 1, path, false);
        if (!target_dir) return std::unexpected(target_dir.error());
        // The cache may close it on its next call: the target's folder stays open while the link's parent
        // is opened.
        UniqueFd target_fd(::fcntl(*target_dir, F_DUPFD_CLOEXEC, 0));
        if (!target_fd) return fail_errno();
        struct stat st{};
        if (::fstatat(target_fd.get(), target->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(path, "is a hard link to a path that is not in the archive");
        if (S_ISDIR(st.st_mode)) return refuse(path, "is a hard link to a directory");
        auto dir = create_leaf(path, parts);
        if (!dir) return std::unexpected(dir.error());
        // Flags 0: a link to a symbolic link links the link itself, which lies inside staging.
        if (::linkat(target_fd.get(), target->back().c_str(), *dir, parts.back().c_str(), 0) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    archive* m_reader;
    const InflateAhead& m_source;
    DirectoryCache m_dirs;
    ContentWriter m_writer;
    std::optional<mode_t> m_umask;     // when it alone decides the mode of a new file
    std::shared_ptr<UniqueFd> m_root;  // the staging directory, for the writer
    std::vector<PendingDir> m_pending;
    std::set<std::string> m_dir_modes_set;
};

}  // namespace

Status unpack_archive(std::span<const std::byte> archive_bytes, int staging_dir_fd, StopToken stop)
{
    GzipStream gzip(archive_bytes);
    if (auto opened = gzip.open(); !opened) return opened;
    InflateAhead source(gzip);

    ArchivePtr reader(archive_read_new());
    if (!reader) return fail(ErrorKind::Archive, "cannot create the archive reader");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, read_callback, nullptr) != ARCHIVE_OK)
        return read_failure(reader.get(), source);

    Unpacker unpacker(reader.get(), source, staging_dir_fd);
    for (;;) {
        if (stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return read_failure(reader.get(), source);
        auto done = unpacker.entry(entry);
        if (source.error()) return std::unexpected(*source.error());
        if (!done) return done;
    }
    if (auto rest = drain(source); !rest) return rest;
    return unpacker.finish();
}

}  // namespace orvane::update
