#include "release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "base/posix_io.hpp"
#include "base/semver.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "update/check/manifest.hpp"
#include "update/download/minisign.hpp"
#include "update/download/verify.hpp"
#include "url/url.hpp"

namespace orvane::release {
namespace fs = std::filesystem;
namespace {

// An output file that appears under its name only once it is complete.
class AtomicOutput {
public:
    static Result<AtomicOutput> create(const fs::path& target)
    {
        fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string name = ".";  // appended piecewise: GCC 12 at -O3 misreads "." + s + "..." (-Wrestrict)
        name.append(target.filename().string()).append(".XXXXXX");
        std::string temp = (dir / name).string();
        int fd = mkstemp(temp.data());
        if (fd < 0)
            return fail(ErrorKind::Io, "cannot create a file beside " + target.string() + ": " + std::strerror(errno));
        return AtomicOutput(target, temp, UniqueFd(fd));
    }
    // The temporary file goes with the object it was moved to.
    AtomicOutput(AtomicOutput&& o) noexcept
        : m_target(std::move(o.m_target))
        , m_temp(std::exchange(o.m_temp, {}))
        , m_fd(std::move(o.m_fd))
        , m_committed(o.m_committed)
    {
    }
    AtomicOutput& operator=(AtomicOutput&&) = delete;
    ~AtomicOutput()
    {
        if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
    }

    int fd() const { return m_fd.get(); }

    Status write_all(std::string_view data)
    {
        if (auto written = orvane::write_all(m_fd.get(), data); !written) {
            return io_failure("cannot write", written.error().sys_errno);
        }
        return {};
    }

    Status commit()
    {
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(m_fd.get(), 0666 & ~mask) != 0) return io_failure("cannot write", errno);
        if (auto synced = sync_to_disk(m_fd.get()); !synced)
            return io_failure("cannot write", synced.error().sys_errno);
        m_fd.reset();
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return io_failure("cannot create", errno);
        m_committed = true;
        if (auto synced = sync_folder(m_temp.parent_path()); !synced)
            return io_failure("cannot create", synced.error().sys_errno);
        return {};
    }

private:
    AtomicOutput(fs::path target, std::string temp, UniqueFd fd)
        : m_target(std::move(target))
        , m_temp(std::move(temp))
        , m_fd(std::move(fd))
    {
    }
    std::unexpected<Error> io_failure(const char* what, int e) const
    {
        return fail(ErrorKind::Io, std::string(what) + " " + m_target.string() + ": " + std::strerror(e), e);
    }

    fs::path m_target;
    fs::path m_temp;
    UniqueFd m_fd;
    bool m_committed = false;
};

struct ArchiveDeleter {
    void operator()(archive* a) const
    {
        if (a) archive_free(a);
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;
struct EntryDeleter {
    void operator()(archive_entry* e) const
    {
        if (e) archive_entry_free(e);
    }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

std::unexpected<Error> archive_failure(archive* a, const std::string& what)
{
    const char* text = archive_error_string(a);
    return fail(ErrorKind::Archive, what + ": " + (text ? text : "unknown libarchive error"));
}

class TempDir {
public:
    static Result<TempDir> create()
    {
        std::string pattern = (fs::temp_directory_path() / "orvane-release-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail_errno();
        return TempDir(pattern);
    }
    TempDir(TempDir&& o) noexcept
        : m_path(std::exchange(o.m_path, {}))
    {
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    explicit TempDir(fs::path p)
        : m_path(std::move(p))
    {
    }
    fs::path m_path;
};

Result<std::string> read_whole_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + std::strerror(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fail(ErrorKind::Io, "cannot read " + path.string());
    return text;
}

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_child = 0;  // the running minisign, 0 when there is none

void on_interruption(int signal)
{
    g_signal = signal;
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), SIGTERM);
}

// Far above any real password, far below what a pipe holds without a reader.
constexpr std::size_t k_max_password_bytes = 4096;

bool has_line_control(std::string_view s)
{
    return s.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos;
}

Status check_version_text(std::string_view version)
{
    if (auto v = SemVer::parse(strip_leading_v(version)); !v)
        return fail(ErrorKind::Parse,
                    "the version \"" + std::string(version) + "\" is not a semantic version: " + v.error().message);
    return {};
}

// A read-only view of a whole file.
class MappedFile {
public:
    static Result<MappedFile> open(const fs::path& path)
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return fail(ErrorKind::Io, "cannot open " + path.string() + ": " + std::strerror(errno), errno);
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) return fail_errno();
        if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Io, path.string() + " is not a regular file");
        MappedFile m;
        m.m_size = static_cast<std::size_t>(st.st_size);
        if (m.m_size == 0) return m;
        void* p = ::mmap(nullptr, m.m_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) return fail(ErrorKind::Io, "cannot map " + path.string() + ": " + std::strerror(errno));
        ::posix_madvise(p, m.m_size, POSIX_MADV_SEQUENTIAL);
        m.m_data = p;
        return m;
    }
    MappedFile(MappedFile&& o) noexcept
        : m_data(std::exchange(o.m_data, nullptr))
        , m_size(std::exchange(o.m_size, 0))
    {
    }
    ~MappedFile()
    {
        if (m_data) ::munmap(m_data, m_size);
    }
    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(m_data), m_size}; }

private:
    MappedFile() = default;
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

// Refuses `version` (as given on a command line, leading "v"s allowed) unless it is the identity's.
Status check_identity_version(const update::BundleIdentity& identity, const std::string& where,
                              const std::string& version)
{
    auto wanted = SemVer::parse(strip_leading_v(version));
    if (!wanted)
        return fail(ErrorKind::Parse,
                    "the version \"" + version + "\" is not a semantic version: " + wanted.error().message);
    if (*wanted != identity.version)
        return fail(ErrorKind::Config, where + " is version " + identity.version.to_string() +
                                           " by its identity, not " + wanted->to_string() +
                                           "; build the bundle as the version you publish");
    return {};
}

}  // namespace

Result<update::BundleIdentity> read_archive_identity(const fs::path& archive_path)
{
    ArchivePtr reader(archive_read_new());
    if (!reader) return fail(ErrorKind::Archive, "libarchive is out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return archive_failure(reader.get(), "cannot read " + archive_path.string());
    std::string top;
    std::string wanted;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return archive_failure(reader.get(), "cannot read " + archive_path.string());
        std::string_view path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (top.empty()) {
            top = std::string(path.substr(0, path.find('/')));
            wanted = update::bundle_layout_of(top) == update::BundleLayout::AppBundle
                         ? top + "/Contents/Info.plist"
                         : top + "/" + std::string(update::k_bundle_identity_file_name);
        }
        if (path != wanted) continue;
        if (archive_entry_filetype(entry) != AE_IFREG)
            return fail(ErrorKind::Archive, wanted + " in " + archive_path.string() + " is not a regular file");
        constexpr la_int64_t k_limit = 1 << 20;
        if (archive_entry_size(entry) > k_limit)
            return fail(ErrorKind::Archive,
                        wanted + " in " + archive_path.string() + " is too large to be an identity");
        std::string text(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        if (!text.empty() &&
            archive_read_data(reader.get(), text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
            return archive_failure(reader.get(), "cannot read " + wanted);
        auto identity = update::bundle_layout_of(top) == update::BundleLayout::AppBundle
                            ? update::parse_info_plist_identity(text)
                            : update::parse_bundle_identity(text);
        if (!identity)
            return fail(identity.error().kind,
                        wanted + " in " + archive_path.string() + ": " + identity.error().message);
        return identity;
    }
    if (top.empty()) return fail(ErrorKind::Archive, archive_path.string() + " holds no bundle");
    return fail(ErrorKind::Archive, "the bundle " + top + " in " + archive_path.string() + " carries no identity (" +
                                        wanted + "); the application would refuse it");
}

Status pack_bundle(const fs::path& bundle_dir, const fs::path& output, std::optional<std::string> version)
{
    std::error_code ec;
    fs::path bundle = fs::canonical(bundle_dir, ec);
    if (ec || !fs::is_directory(bundle))
        return fail(ErrorKind::Io, "the bundle " + bundle_dir.string() + " is not a directory");
    fs::path out_abs = fs::weakly_canonical(fs::absolute(output), ec);
    auto rel = out_abs.lexically_relative(bundle);
    if (!rel.empty() && *rel.begin() != "..")
        return fail(ErrorKind::Config, "the archive " + output.string() + " must not lie inside the bundle");
    // The entry is named as the maker named the bundle, even when that name is a link to a versioned folder.
    fs::path given = bundle_dir.lexically_normal();
    if (given.filename().empty()) given = given.parent_path();
    std::string top = given.filename().string();
    if (top.empty() || top == "." || top == "..") top = bundle.filename().string();
    const std::string prefix = bundle.string();

    // Read as the application will read it once unpacked: by the layout the published name gives.
    auto identity = update::read_bundle_identity(bundle, update::bundle_layout_of(top));
    if (!identity)
        return fail(ErrorKind::Config, "the bundle " + bundle_dir.string() +
                                           " carries no identity the application accepts: " + identity.error().message);
    if (version) {
        if (auto same = check_identity_version(*identity, "the bundle " + bundle_dir.string(), *version); !same)
            return same;
    }

    auto out = ORVANE_TRY(AtomicOutput::create(output));

    ArchivePtr writer(archive_write_new());
    ArchivePtr disk(archive_read_disk_new());
    if (!writer || !disk) return fail(ErrorKind::Archive, "libarchive is out of memory");
    if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
        archive_write_open_fd(writer.get(), out.fd()) != ARCHIVE_OK)
        return archive_failure(writer.get(), "cannot start " + output.string());
    // Links are archived as links; following one could pull files from outside the bundle into the update.
    archive_read_disk_set_symlink_physical(disk.get());
    if (archive_read_disk_open(disk.get(), prefix.c_str()) != ARCHIVE_OK)
        return archive_failure(disk.get(), "cannot read " + prefix);

    std::vector<char> buffer(1 << 16);
    while (true) {
        EntryPtr entry(archive_entry_new());
        int r = archive_read_next_header2(disk.get(), entry.get());
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return archive_failure(disk.get(), "cannot read " + prefix);
        archive_read_disk_descend(disk.get());

        std::string_view path = archive_entry_pathname(entry.get());
        if (!path.starts_with(prefix)) return fail(ErrorKind::Archive, "unexpected path " + std::string(path));
        std::string name = top + std::string(path.substr(prefix.size()));
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_uname(entry.get(), nullptr);
        archive_entry_set_gname(entry.get(), nullptr);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return archive_failure(writer.get(), "cannot add " + name);
        if (archive_entry_filetype(entry.get()) != AE_IFREG) continue;
        la_ssize_t n;
        while ((n = archive_read_data(disk.get(), buffer.data(), buffer.size())) > 0)
            if (archive_write_data(writer.get(), buffer.data(), static_cast<std::size_t>(n)) != n)
                return archive_failure(writer.get(), "cannot add " + name);
        if (n < 0) return archive_failure(disk.get(), "cannot read " + std::string(path));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return archive_failure(writer.get(), "cannot finish " + output.string());
    return out.commit();
}

Status sign_archive(const SignRequest& request)
{
    if (auto ok = check_version_text(request.version); !ok) return ok;
    if (has_line_control(request.version))
        return fail(ErrorKind::Config, "the version must not contain TAB or line breaks");
    std::string comment = "version:" + request.version;
    std::vector<std::string> fields = request.extra_fields;
    if (fields.empty()) {
        // The fields minisign itself would write, after the version.
        fields.push_back("timestamp:" + std::to_string(std::time(nullptr)));
        std::string file = request.archive.filename().string();
        if (!has_line_control(file)) fields.push_back("file:" + file);
    }
    for (const auto& f : fields) {
        if (has_line_control(f))
            return fail(ErrorKind::Config, "a trusted-comment field must not contain TAB or line breaks: " + f);
        comment += "\t" + f;
    }
    if (!fs::is_regular_file(request.archive))
        return fail(ErrorKind::Io, "the archive " + request.archive.string() + " is not a file");
    const auto identity = ORVANE_TRY(read_archive_identity(request.archive));
    ORVANE_TRY(check_identity_version(identity, "the bundle in " + request.archive.string(), request.version));
    if (request.password) {
        if (request.password->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(ErrorKind::Config,
                        "the password must be one line of text (minisign reads it up to a line break)");
        if (request.password->size() > k_max_password_bytes)
            return fail(ErrorKind::Config,
                        "the password is longer than " + std::to_string(k_max_password_bytes) + " bytes");
    }

    const auto temp = ORVANE_TRY(TempDir::create());
    fs::path minisig = temp.path() / "archive.minisig";
    std::vector<std::string> argv{
        "minisign",       "-S", "-s",   request.secret_key.string(), "-m", request.archive.string(), "-x",
        minisig.string(), "-t", comment};
    if (request.legacy) argv.insert(argv.begin() + 2, "-l");

    // The password goes into a pipe whole before minisign starts: a key without a password never reads it,
    // and nothing is written after minisign may have gone (no SIGPIPE).
    UniqueFd password_in;
    if (request.password) {
        // pipe + FD_CLOEXEC rather than pipe2, which macOS lacks; the tool runs no other thread that could
        // spawn meanwhile.
        int fds[2];
        if (::pipe(fds) != 0) return fail_errno();
        password_in = UniqueFd(fds[0]);
        UniqueFd writer(fds[1]);
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        ORVANE_TRY(orvane::write_all(writer.get(), *request.password + "\n"));
    }
    auto status = spawn_and_wait({.arguments = argv,
                                  .search_path = true,
                                  .standard_input = password_in ? password_in.get() : -1,
                                  .started = [](pid_t pid) {
                                      g_child = pid;
                                      // caught before minisign was known to the handler
                                      if (g_signal) ::kill(pid, SIGTERM);
                                  }});
    g_child = 0;
    password_in.reset();
    if (!status) return fail(ErrorKind::Io, "cannot run minisign: " + status.error().message, status.error().sys_errno);
    if (g_signal) return std::unexpected(interruption_error());
    if (!exited_cleanly(*status))
        return fail(ErrorKind::Signature, "minisign could not sign " + request.archive.string());

    const auto text = ORVANE_TRY(read_whole_file(minisig));
    auto out = ORVANE_TRY(AtomicOutput::create(request.output));
    ORVANE_TRY(out.write_all(update::encode_base64(text) + "\n"));
    return out.commit();
}

Status sync_to_disk(int fd)
{
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};  // some file systems refuse it; fsync is the most they give
#endif
    if (::fsync(fd) != 0) return fail_errno();
    return {};
}

Status sync_folder(const fs::path& dir)
{
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail_errno();
    return sync_to_disk(fd.get());
}

void catch_interruptions()
{
    struct sigaction action{};
    action.sa_handler = on_interruption;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int interruption() { return g_signal; }

Error interruption_error()
{
    const char* name = g_signal == SIGINT    ? "SIGINT"
                       : g_signal == SIGTERM ? "SIGTERM"
                       : g_signal == SIGHUP  ? "SIGHUP"
                                             : "a signal";
    return Error{ErrorKind::Other, std::string("interrupted by ") + name + "; nothing was published"};
}

std::string now_rfc3339()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool looks_like_rfc3339(std::string_view s)
{
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > s.size()) return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    if (s.size() < 20 || !digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
        (s[10] != 'T' && s[10] != 't') || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' ||
        !digits(17, 2))
        return false;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    std::string_view zone = s.substr(i);
    if (zone == "Z" || zone == "z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(i + 1, 2) && zone[3] == ':' &&
           digits(i + 4, 2);
}

bool is_platform_key(std::string_view key)
{
    auto word = [](std::string_view w) {
        if (w.empty()) return false;
        for (char c : w)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        return true;
    };
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto dash = key.find('-', start);
        parts.push_back(key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() != 2 && !(parts.size() == 3 && parts[2] == "app")) return false;
    return word(parts[0]) && word(parts[1]);
}

namespace {

// "linux-x86_64" <-> "linux-x86_64-app".
std::string other_form_of(std::string_view key)
{
    if (key.ends_with("-app")) return std::string(key.substr(0, key.size() - 4));
    return std::string(key) + "-app";
}

// The keys a machine of `key`'s platform tries, in the application's order.
std::vector<std::string> lookup_order(std::string_view key)
{
    std::string bare = key.ends_with("-app") ? std::string(key.substr(0, key.size() - 4)) : std::string(key);
    return {bare + "-app", bare};
}

Status check_request(const ManifestRequest& request)
{
    if (auto ok = check_version_text(request.version); !ok) return ok;
    if (!looks_like_rfc3339(request.pub_date))
        return fail(ErrorKind::Parse, "the publication date \"" + request.pub_date +
                                          "\" is not an RFC 3339 date and time such as 2026-05-01T10:00:00Z");
    if (request.platforms.empty()) return fail(ErrorKind::Config, "at least one platform key is needed");
    std::set<std::string> seen;
    for (const auto& p : request.platforms) {
        if (!is_platform_key(p.key))
            return fail(ErrorKind::Config, "the platform key \"" + p.key +
                                               "\" is not of the form <os>-<arch> or <os>-<arch>-app "
                                               "(linux-x86_64, darwin-aarch64)");
        if (!seen.insert(p.key).second) return fail(ErrorKind::Config, "the platform key " + p.key + " is given twice");
        auto url = url::Url::parse(p.url);
        if (!url || p.url.find("://") == std::string::npos)
            return fail(ErrorKind::Config, "the download URL \"" + p.url + "\" is not an absolute URL" +
                                               (url ? std::string() : ": " + url.error().message));
        // Catch a wrong file (a .minisig instead of the signature text, a key) before it is published.
        if (auto sig = update::parse_signature(p.signature); !sig)
            return fail(ErrorKind::Signature,
                        "the signature for " + p.key + " is not a signature text: " + sig.error().message);
    }
    return {};
}

std::string key_list(const std::vector<std::string>& keys)
{
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

}  // namespace

Result<ManifestPlan> compose_manifest(const ManifestRequest& request, std::optional<std::string_view> existing)
{
    ORVANE_TRY(check_request(request));
    const std::string merge_name = request.merge ? request.merge->string() : std::string("the manifest to merge");

    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    ManifestPlan plan;
    if (existing) {
        // Judged by the application's own reader first: what it would refuse must not be carried on.
        auto read = update::read_manifest_text(*existing);
        if (!read)
            return fail(ErrorKind::Manifest,
                        merge_name + " is not a manifest the application accepts: " + read.error().message);
        auto version = SemVer::parse(strip_leading_v(request.version));
        if (read->version != *version)
            return fail(ErrorKind::Manifest, merge_name + " announces version " + read->version.to_string() + ", not " +
                                                 version->to_string() +
                                                 ": one manifest announces one version for every platform. "
                                                 "Publish the first platform of " +
                                                 version->to_string() +
                                                 " without merging, then merge the others into that manifest");
        if (!read->platforms)
            return fail(ErrorKind::Manifest, merge_name +
                                                 " gives one top-level url for every machine, so it has "
                                                 "no platform entries to keep");
        manifest = nlohmann::ordered_json::parse(*existing, nullptr, false);
        if (!manifest.is_object()) return fail(ErrorKind::Manifest, merge_name + " is not a JSON object");
        // "name" is the same member as "version"; writing both would make a duplicate. It is dropped below.
    }
    nlohmann::ordered_json platforms = manifest.contains("platforms") && manifest["platforms"].is_object()
                                           ? manifest["platforms"]
                                           : nlohmann::ordered_json::object();
    std::set<std::string> requested;
    for (const auto& p : request.platforms) requested.insert(p.key);
    for (const auto& p : request.platforms) {
        nlohmann::ordered_json entry = {{"url", p.url}, {"signature", p.signature}};
        if (platforms.contains(p.key)) plan.replaced.push_back(p.key);
        platforms[p.key] = entry;
        std::string other = other_form_of(p.key);
        if (!requested.contains(other) && platforms.contains(other)) {
            platforms[other] = entry;
            plan.replaced.push_back(other);
        }
    }
    for (const auto& [key, value] : platforms.items()) {
        if (!requested.contains(key) &&
            std::find(plan.replaced.begin(), plan.replaced.end(), key) == plan.replaced.end())
            plan.kept.push_back(key);
    }

    // The members the application reads come first, in one order for every manifest; members of a merged
    // manifest that it does not read follow unchanged.
    nlohmann::ordered_json composed = nlohmann::ordered_json::object();
    composed["version"] = request.version;
    if (request.notes)
        composed["notes"] = *request.notes;
    else if (manifest.contains("notes") && !manifest["notes"].is_null())
        composed["notes"] = manifest["notes"];
    composed["pub_date"] = request.pub_date;
    composed["platforms"] = std::move(platforms);
    for (const auto& [key, value] : manifest.items())
        if (!composed.contains(key) && key != "name") composed[key] = value;
    manifest = std::move(composed);
    plan.text = manifest.dump(2) + "\n";
    return plan;
}

Status check_manifest(std::string_view text, const ManifestRequest& request)
{
    auto read = update::read_manifest_text(text);
    if (!read) return fail(ErrorKind::Manifest, "the application would refuse the manifest: " + read.error().message);
    auto version = SemVer::parse(strip_leading_v(request.version));
    if (!version || read->version != *version)
        return fail(ErrorKind::Manifest, "the application would read version " + read->version.to_string() +
                                             " from the manifest instead of " + request.version);
    if (!read->platforms) return fail(ErrorKind::Manifest, "the application finds no platform entries in the manifest");
    if (request.notes && read->notes != request.notes)
        return fail(ErrorKind::Manifest, "the application would read other notes from the manifest");
    for (const auto& p : request.platforms) {
        const update::PlatformEntry* chosen = nullptr;
        auto keys = lookup_order(p.key);
        for (const auto& key : keys) {
            if (auto it = read->platforms->find(key); it != read->platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
        auto expected_url = url::Url::parse(p.url);
        if (!chosen || !expected_url || chosen->url != expected_url->href() || chosen->signature != p.signature)
            return fail(ErrorKind::Manifest, "a machine looking up " + key_list(keys) +
                                                 " would not be given the new download and its signature");
    }
    return {};
}

Result<ManifestPlan> write_manifest(const ManifestRequest& request)
{
    std::optional<std::string> existing;
    if (request.merge) existing = ORVANE_TRY(read_whole_file(*request.merge));
    auto plan = ORVANE_TRY(compose_manifest(request, existing));
    ORVANE_TRY(check_manifest(plan.text, request));
    auto out = ORVANE_TRY(AtomicOutput::create(request.output));
    ORVANE_TRY(out.write_all(plan.text));
    ORVANE_TRY(out.commit());
    return plan;
}

Result<std::string> read_signature_text(const fs::path& file)
{
    auto text = read_whole_file(file);
    if (!text) return text;
    if (text->ends_with("\r\n"))
        text->resize(text->size() - 2);
    else if (text->ends_with("\n"))
        text->pop_back();
    return text;
}

Result<VerifyOutcome> verify_archive(const fs::path& archive, std::string_view signature_text,
                                     std::string_view public_key_text, std::optional<std::string> announced_version,
                                     bool require_signed_version)
{
    UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(ErrorKind::Io, "cannot open " + archive.string() + ": " + std::strerror(errno), errno);
    auto check = ORVANE_TRY(update::UpdateSignatureCheck::create(signature_text, public_key_text));
    VerifyOutcome outcome;
    if (auto field = check.signed_version()) outcome.signed_version = std::string(*field);
    // Without an announced version the signed one stands in, so that only the signature is judged.
    std::string announced = announced_version.value_or(outcome.signed_version.value_or(""));
    auto rule = require_signed_version ? update::SignedVersion::Required : update::SignedVersion::Optional;

    if (check.accepts_pieces()) {
        // Read through a small buffer that stays in cache: faster than hashing a mapping of the file.
        std::vector<std::byte> buffer(std::size_t{1} << 18);
        while (true) {
            const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
            if (n < 0) return fail(ErrorKind::Io, "cannot read " + archive.string() + ": " + std::strerror(errno));
            if (n == 0) break;
            check.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
        ORVANE_TRY(check.finish_pieces(announced, rule));
    } else {
        const auto file = ORVANE_TRY(MappedFile::open(archive));
        ORVANE_TRY(check.verify_whole(file.bytes(), announced, rule));
    }
    return outcome;
}

}  // namespace orvane::release
