#include "update/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace orvane::update {

namespace {

// gzip is decompressed here rather than by libarchive's own filter so that a stream that is cut short,
// fails its CRC or is followed by anything but another gzip member is refused, not silently accepted.
class GzipSource {
public:
    explicit GzipSource(std::span<const std::byte> input) : m_input(input) {}
    ~GzipSource()
    {
        if (m_initialised) inflateEnd(&m_stream);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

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

    // The next piece of decompressed data; empty at the end of the last gzip member. On failure the
    // error is kept for the caller (libarchive only sees "read failed").
    std::span<const std::byte> read()
    {
        if (m_finished || m_error) return {};
        m_stream.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
        m_stream.avail_out = static_cast<uInt>(m_buffer.size());
        while (m_stream.avail_out == m_buffer.size()) {
            if (m_stream.avail_in == 0 && m_fed < m_input.size()) feed();
            int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                if (!next_member()) break;
                continue;
            }
            if (rc == Z_BUF_ERROR && m_stream.avail_in == 0 && m_fed == m_input.size()) {
                set_error("the update archive's gzip data is truncated");
                return {};
            }
            if (rc == Z_BUF_ERROR && m_stream.avail_in > 0) rc = Z_DATA_ERROR;  // no progress possible
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                set_error(std::string("the update archive's gzip data is corrupt: ") +
                          (m_stream.msg ? m_stream.msg : "inflate failed"));
                return {};
            }
        }
        return std::span(m_buffer.data(), m_buffer.size() - m_stream.avail_out);
    }

    const std::optional<Error>& error() const { return m_error; }

    // Reads what is left after the tar reader stopped: only zero padding may follow its end marker.
    Status drain()
    {
        for (;;) {
            auto piece = read();
            if (m_error) return std::unexpected(*m_error);
            if (piece.empty()) return {};
            for (std::byte b : piece)
                if (b != std::byte{0}) return fail(ErrorKind::Archive, "unexpected data after the tar archive's end");
        }
    }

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
    // On the heap: worker threads may have small stacks (512 KiB on macOS).
    std::vector<std::byte> m_buffer = std::vector<std::byte>(256 * 1024);
};

la_ssize_t read_callback(archive*, void* data, const void** block)
{
    auto* source = static_cast<GzipSource*>(data);
    auto piece = source->read();
    if (source->error()) return -1;
    *block = piece.data();
    return static_cast<la_ssize_t>(piece.size());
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

// Opens the directories of an entry's path below the staging directory one at a time, never following a
// symbolic link, creating the missing ones. Remembers the last directory, since consecutive entries
// mostly share it.
class DirectoryWalker {
public:
    explicit DirectoryWalker(int root_fd) : m_root(root_fd) {}

    // The directory holding parts[0..count), opened (and created when `create` is set).
    Result<int> open(const std::vector<std::string>& parts, std::size_t count, std::string_view entry, bool create)
    {
        std::string key = join(parts, count);
        if (count == 0) return m_root;
        if (m_cached.valid() && key == m_cached_key) return m_cached.get();
        UniqueFd current;
        int at = m_root;
        for (std::size_t i = 0; i < count; ++i) {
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
        m_cached = std::move(current);
        m_cached_key = std::move(key);
        return m_cached.get();
    }

    // Directories made on the way for entries that came before their own directory entry.
    const std::vector<std::string>& created_dirs() const { return m_created_dirs; }
    int root() const { return m_root; }

private:
    int m_root;
    UniqueFd m_cached;
    std::string m_cached_key;
    std::vector<std::string> m_created_dirs;
};

Status write_contents(archive* reader, int fd)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    for (;;) {
        int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(ErrorKind::Archive, archive_error_string(reader));
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t n = ::pwrite(fd, p, size, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail_errno();
            }
            p += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        end = offset;
    }
    // A sparse file may end in a hole.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size < end && ::ftruncate(fd, end) != 0) return fail_errno();
    return {};
}

struct PendingDir {
    std::vector<std::string> parts;
    mode_t mode;
};

class Unpacker {
public:
    Unpacker(archive* reader, int staging_fd) : m_reader(reader), m_walker(staging_fd) {}

    Status entry(archive_entry* e)
    {
        const char* raw = archive_entry_pathname(e);
        if (!raw) return fail(ErrorKind::Archive, "archive entry without a path");
        std::string_view path = raw;
        auto parts = entry_components(path);
        if (!parts) return std::unexpected(parts.error());
        mode_t mode = archive_entry_perm(e) & 0777;

        if (const char* link = archive_entry_hardlink(e)) return hard_link(path, *parts, link);

        switch (archive_entry_filetype(e)) {
        case AE_IFDIR: return directory(path, *parts, mode);
        case AE_IFREG: return regular(path, *parts, mode);
        case AE_IFLNK: return symlink(path, *parts, e);
        default: return refuse(path, "is a device, FIFO or socket, which an update never contains");
        }
    }

    // Directory permissions are set last, so that a read-only directory can still be filled.
    Status finish()
    {
        for (const auto& dir : m_walker.created_dirs()) {
            if (m_dir_modes_set.contains(dir)) continue;
            auto parts = split(dir);
            auto fd = m_walker.open(parts, parts.size(), dir, false);
            if (!fd) return std::unexpected(fd.error());
            if (::fchmod(*fd, 0755) != 0) return fail_errno();
        }
        for (const auto& dir : m_pending) {
            auto fd = m_walker.open(dir.parts, dir.parts.size(), join(dir.parts, dir.parts.size()), false);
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
        return m_walker.open(parts, parts.size() - 1, path, true);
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

    Status regular(std::string_view path, const std::vector<std::string>& parts, mode_t mode)
    {
        auto dir = create_leaf(path, parts);
        if (!dir) return std::unexpected(dir.error());
        UniqueFd fd(::openat(*dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        if (auto written = write_contents(m_reader, fd.get()); !written) return written;
        if (::fchmod(fd.get(), mode) != 0) return fail_errno();
        return {};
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
        auto target = entry_components(link);
        if (!target) return refuse(path, "is a hard link to a path outside the bundle");
        if (target->empty()) return refuse(path, "is a hard link to the bundle directory");
        auto target_dir = m_walker.open(*target, target->size() - 1, path, false);
        if (!target_dir) return std::unexpected(target_dir.error());
        // The walker caches one directory; keep the target's open while the link's parent is opened.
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
    DirectoryWalker m_walker;
    std::vector<PendingDir> m_pending;
    std::set<std::string> m_dir_modes_set;
};

}  // namespace

Status unpack_archive(std::span<const std::byte> archive_bytes, int staging_dir_fd, std::stop_token stop)
{
    GzipSource source(archive_bytes);
    if (auto opened = source.open(); !opened) return opened;

    ArchivePtr reader(archive_read_new());
    if (!reader) return fail(ErrorKind::Archive, "cannot create the archive reader");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, read_callback, nullptr) != ARCHIVE_OK) {
        if (source.error()) return std::unexpected(*source.error());
        return fail(ErrorKind::Archive, archive_error_string(reader.get()));
    }

    Unpacker unpacker(reader.get(), staging_dir_fd);
    for (;;) {
        if (stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (source.error()) return std::unexpected(*source.error());
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(ErrorKind::Archive, archive_error_string(reader.get()));
        auto done = unpacker.entry(entry);
        if (source.error()) return std::unexpected(*source.error());
        if (!done) return done;
    }
    if (auto rest = source.drain(); !rest) return rest;
    return unpacker.finish();
}

}  // namespace orvane::update
