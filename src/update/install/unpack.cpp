#include "update/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

using Path = std::vector<std::string>;  // components below the staging folder

// The entry path without its first component, split into components ("" and "." left out).
// Fails for absolute paths and ".." components.
Result<Path> entry_components(std::string_view path)
{
    if (path.starts_with('/')) return refuse(path, "has an absolute path");
    Path parts;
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

std::string text(const Path& path)
{
    std::string out;
    for (const auto& part : path) out += (out.empty() ? "" : "/") + part;
    return out;
}

// The folders below the staging folder, each reached from the staging folder's descriptor one component
// at a time without following a symbolic link, and created where missing when asked. The folder opened
// last stays open, since the entries of one folder mostly come together. It can be trusted for later
// entries because no entry may replace or remove a folder (entries never replace what exists; hard links
// cannot name a folder).
class Folders {
public:
    explicit Folders(int staging_fd)
        : m_staging(staging_fd)
    {
    }

    // The folder at `path`, valid until the next call.
    Result<int> open(std::span<const std::string> path, std::string_view entry, bool create)
    {
        if (path.empty()) return m_staging;
        if (!m_last || !std::ranges::equal(path, m_last_path)) {
            m_last = ORVANE_TRY(walk(path, entry, create));
            m_last_path.assign(path.begin(), path.end());
        }
        return m_last.get();
    }

    // The folder at `path` on a descriptor of its own.
    Result<UniqueFd> walk(std::span<const std::string> path, std::string_view entry, bool create)
    {
        if (path.empty()) {
            UniqueFd own(::fcntl(m_staging, F_DUPFD_CLOEXEC, 0));
            if (!own) return fail_errno();
            return own;
        }
        UniqueFd current;
        for (std::size_t i = 0; i < path.size(); ++i) {
            const int at = current ? current.get() : m_staging;
            const char* name = path[i].c_str();
            int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return fail_errno();
                m_modes.try_emplace(Path(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1), 0755);
                fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return refuse(entry, "passes through a symbolic link or a file");
                if (errno == ENOENT) return refuse(entry, "refers to a path that is not in the archive");
                return fail_errno();
            }
            current.reset(fd);
        }
        return current;
    }

    // A folder entry's own mode, which the folder gets once everything is unpacked.
    void set_mode(const Path& path, mode_t mode) { m_modes[path] = mode; }

    // Every folder gets its mode: its entry's, or 0755 for one made on the way for the entries in it.
    // Last, so that a read-only folder can still be filled, and children before their parents (a path
    // sorts after its parent's), so that the way down stays open.
    Status finish()
    {
        m_last.reset();
        for (auto it = m_modes.rbegin(); it != m_modes.rend(); ++it) {
            UniqueFd fd = ORVANE_TRY(walk(it->first, text(it->first), false));
            if (::fchmod(fd.get(), it->second) != 0) return fail_errno();
        }
        return {};
    }

private:
    int m_staging;
    UniqueFd m_last;
    Path m_last_path;
    std::map<Path, mode_t> m_modes;
};

// Creates what each entry holds, as the reader reaches it: every name is resolved and created in archive
// order, so each entry meets exactly the entries before it.
class Unpacker {
public:
    Unpacker(archive* reader, const GzipStream& source, int staging_fd)
        : m_reader(reader)
        , m_source(source)
        , m_folders(staging_fd)
    {
    }

    Status entry(archive_entry* e)
    {
        const char* path = archive_entry_pathname(e);
        if (!path) return fail(ErrorKind::Archive, "archive entry without a path");
        auto parts = ORVANE_TRY(entry_components(path));
        const mode_t mode = archive_entry_perm(e) & 0777;
        if (const char* target = archive_entry_hardlink(e)) return hard_link(path, parts, target);
        switch (archive_entry_filetype(e)) {
        case AE_IFDIR: return folder(path, parts, mode);
        case AE_IFREG: return regular(path, parts, mode);
        case AE_IFLNK: return symlink(path, parts, archive_entry_symlink(e));
        default: return refuse(path, "is a device, FIFO or socket, which an update never contains");
        }
    }

    Status finish() { return m_folders.finish(); }

private:
    // The folder an entry goes into, created where missing.
    Result<int> parent(std::string_view path, const Path& parts)
    {
        if (parts.empty()) return refuse(path, "would replace the bundle directory");
        return m_folders.open(std::span(parts).first(parts.size() - 1), path, true);
    }

    Status folder(std::string_view path, const Path& parts, mode_t mode)
    {
        if (parts.empty()) return {};  // the bundle directory itself: the staging directory
        int dir = ORVANE_TRY(parent(path, parts));
        const char* name = parts.back().c_str();
        if (::mkdirat(dir, name, 0700) != 0) {
            if (errno != EEXIST) return fail_errno();
            struct stat st{};
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
            if (!S_ISDIR(st.st_mode)) return refuse(path, "would replace an earlier entry that is not a directory");
        }
        m_folders.set_mode(parts, mode);
        return {};
    }

    // Created private and given its mode once written, whatever the umask or a default ACL would make of it.
    Status regular(std::string_view path, const Path& parts, mode_t mode)
    {
        int dir = ORVANE_TRY(parent(path, parts));
        UniqueFd file(::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        ORVANE_TRY(write_contents(file.get()));
        if (::fchmod(file.get(), mode) != 0) return fail_errno();
        return {};
    }

    // Each block at its offset: a sparse file keeps its holes.
    Status write_contents(int fd)
    {
        la_int64_t written_end = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int rc = archive_read_data_block(m_reader, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) {
                // At the end the offset is the file's size, which a hole at its end leaves unwritten.
                if (offset > written_end && ::ftruncate(fd, offset) != 0) return fail_errno();
                return {};
            }
            if (rc != ARCHIVE_OK) return read_failure(m_reader, m_source);
            const auto* p = static_cast<const std::byte*>(block);
            for (std::size_t left = size; left > 0;) {
                const ssize_t n = retry_eintr([&] { return ::pwrite(fd, p, left, offset); });
                if (n < 0) return fail_errno();
                p += n;
                left -= static_cast<std::size_t>(n);
                offset += n;
            }
            written_end = std::max(written_end, offset);
        }
    }

    Status symlink(std::string_view path, const Path& parts, const char* target)
    {
        if (!target) return refuse(path, "is a symbolic link without a target");
        int dir = ORVANE_TRY(parent(path, parts));
        if (::symlinkat(target, dir, parts.back().c_str()) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    Status hard_link(std::string_view path, const Path& parts, std::string_view link)
    {
        auto target = entry_components(link);
        if (!target) return refuse(path, "is a hard link to a path outside the bundle");
        if (target->empty()) return refuse(path, "is a hard link to the bundle directory");
        UniqueFd target_dir = ORVANE_TRY(m_folders.walk(std::span(*target).first(target->size() - 1), path, false));
        const char* target_name = target->back().c_str();
        struct stat st{};
        if (::fstatat(target_dir.get(), target_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(path, "is a hard link to a path that is not in the archive");
        if (S_ISDIR(st.st_mode)) return refuse(path, "is a hard link to a directory");
        int dir = ORVANE_TRY(parent(path, parts));
        // Flags 0: a link to a symbolic link links the link itself, which lies inside staging.
        if (::linkat(target_dir.get(), target_name, dir, parts.back().c_str(), 0) != 0) {
            if (errno == EEXIST) return refuse(path, "would replace an earlier entry");
            return fail_errno();
        }
        return {};
    }

    archive* m_reader;
    const GzipStream& m_source;
    Folders m_folders;
};

Status unpack_entries(archive* reader, const GzipStream& source, Unpacker& unpacker, const StopToken& stop)
{
    for (;;) {
        if (stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(reader, &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return read_failure(reader, source);
        ORVANE_TRY(unpacker.entry(e));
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

    Unpacker unpacker(reader.get(), gzip, staging_dir_fd);
    ORVANE_TRY(unpack_entries(reader.get(), gzip, unpacker, stop));
    ORVANE_TRY(check_end(reader.get(), gzip));
    return unpacker.finish();
}

}  // namespace orvane::update
