// `publish`: from an assembled bundle to the three files of a release, checked the way an installed
// application will check them, and moved into the output folder only when all three are right.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/semver.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "release.hpp"
#include "update/check/manifest.hpp"
#include "update/identity/bundle_identity.hpp"
#include "url/url.hpp"

namespace orvane::release {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_manifest_name = "latest.json";

// A hidden folder inside the output folder (so that the final moves are renames and links on one file
// system), removed with whatever it still holds on every way out.
class StagingDir {
public:
    static Result<StagingDir> create(const fs::path& parent)
    {
        std::string pattern = (parent / ".publish-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return fail(ErrorKind::Io, "cannot prepare the release in " + parent.string() + ": " + std::strerror(errno),
                        errno);
        return StagingDir(pattern);
    }
    StagingDir(StagingDir&& o) noexcept
        : m_path(std::exchange(o.m_path, {}))
    {
    }
    StagingDir& operator=(StagingDir&&) = delete;
    ~StagingDir()
    {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    explicit StagingDir(fs::path p)
        : m_path(std::move(p))
    {
    }
    fs::path m_path;
};

// SIGINT, SIGTERM and SIGHUP held back while it lives; one that arrived meanwhile is delivered at the end.
class BlockedSignals {
public:
    BlockedSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t m_previous;
};

bool exists_no_follow(const fs::path& p)
{
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_inside(const fs::path& inner, const fs::path& outer)
{
    auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

Status check_archive_name(std::string_view name)
{
    bool ok = !name.empty() && name.front() != '.' && name != k_manifest_name;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+'))
            ok = false;
    if (!ok)
        return fail(ErrorKind::Config,
                    "the archive name \"" + std::string(name) +
                        "\" must be a plain file name of letters, digits, '.', '_', '-' and '+', "
                        "not starting with '.' and not latest.json (choose one with --archive-name)");
    return {};
}

// The download URL: the base URL as the application's parser writes it, one "/", the archive's name.
Result<std::string> download_url(std::string_view base_url, std::string_view archive_name)
{
    auto base = url::Url::parse(base_url);
    if (!base)
        return fail(ErrorKind::Config,
                    "the base URL \"" + std::string(base_url) + "\" is not a URL: " + base.error().message);
    // An installed application refuses any other scheme for the archive.
    if (base->scheme() != "https")
        return fail(ErrorKind::Config, "the base URL \"" + std::string(base_url) +
                                           "\" must use https: the application downloads updates over https only");
    if (base->query() || base->fragment())
        return fail(ErrorKind::Config,
                    "the base URL \"" + std::string(base_url) + "\" must be a folder URL without a query or fragment");
    std::string text = base->href();
    if (!text.ends_with('/')) text += '/';
    text += archive_name;
    auto joined = url::Url::parse(text);
    if (!joined) return fail(ErrorKind::Config, "the download URL \"" + text + "\" is not a URL");
    return joined->href();
}

// Refuses an output folder whose latest.json would silently lose entries or take back a newer release.
Status check_existing_manifest(const fs::path& existing, const SemVer& version)
{
    std::ifstream in(existing, std::ios::binary);
    if (!in) return fail(ErrorKind::Io, "cannot read " + existing.string());
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto read = update::read_manifest_text(text);
    if (!read)
        return fail(ErrorKind::Manifest, existing.string() + " is there already and the application would refuse it (" +
                                             read.error().message + "); move it away to start a new one");
    std::string keys;
    if (read->platforms)
        for (const auto& [key, entry] : *read->platforms) keys += (keys.empty() ? "" : ", ") + key;
    if (read->version == version)
        return fail(ErrorKind::Manifest, existing.string() + " already announces " + version.to_string() +
                                             (keys.empty() ? "" : " for " + keys) + ": give --merge " +
                                             existing.string() + " to add this platform to it");
    if (read->version > version)
        return fail(ErrorKind::Manifest, existing.string() + " announces the newer version " +
                                             read->version.to_string() + "; publishing " + version.to_string() +
                                             " over it would take that release back");
    return {};
}

}  // namespace

std::string default_archive_name(const fs::path& bundle, std::string_view version, std::string_view platform)
{
    fs::path given = bundle.lexically_normal();
    if (given.filename().empty()) given = given.parent_path();
    std::string stem = given.filename().string();
    if (stem.empty() || stem == "." || stem == "..") {
        std::error_code ec;
        stem = fs::weakly_canonical(fs::absolute(bundle), ec).filename().string();
    }
    if (stem.ends_with(".app")) stem.resize(stem.size() - 4);
    return stem + "-" + std::string(strip_leading_v(version)) + "-" + std::string(platform) + ".tar.gz";
}

Result<PublishOutcome> publish_release(const PublishRequest& request)
{
    // Everything that can be judged without touching the disk first.
    auto version = SemVer::parse(strip_leading_v(request.version));
    if (!version)
        return fail(ErrorKind::Parse,
                    "the version \"" + request.version + "\" is not a semantic version: " + version.error().message);
    if (!is_platform_key(request.platform))
        return fail(ErrorKind::Config, "the platform key \"" + request.platform +
                                           "\" is not of the form <os>-<arch> or <os>-<arch>-app "
                                           "(linux-x86_64, darwin-aarch64)");
    if (request.public_key.empty()) return fail(ErrorKind::Config, "no update public key to verify the release with");
    std::string archive_name =
        request.archive_name.value_or(default_archive_name(request.bundle, request.version, request.platform));
    ORVANE_TRY(check_archive_name(archive_name));
    const auto url = ORVANE_TRY(download_url(request.base_url, archive_name));

    // The bundle must be the one its version says: an installation of a bundle that calls itself 0.1.5 but
    // was announced as 0.1.6 would find 0.1.6 newer than itself at every start and install it again.
    auto identity = update::read_bundle_identity(request.bundle);
    if (!identity)
        return fail(identity.error().kind,
                    "cannot publish " + request.bundle.string() + ": " + identity.error().message);
    if (identity->identifier != request.identifier)
        return fail(ErrorKind::Config, request.bundle.string() + " is a bundle of '" + identity->identifier +
                                           "', not of '" + request.identifier +
                                           "': installed applications would refuse it as their update");
    if (identity->version != *version)
        return fail(ErrorKind::Config, request.bundle.string() + " is version " + identity->version.to_string() +
                                           " by its own identity, not " + version->to_string() +
                                           ": publish the version the bundle was built as");

    std::error_code ec;
    fs::path bundle = fs::canonical(request.bundle, ec);
    if (ec) return fail(ErrorKind::Io, "cannot publish " + request.bundle.string() + ": " + ec.message());
    fs::path output_dir = fs::weakly_canonical(fs::absolute(request.output_dir), ec);
    if (ec)
        return fail(ErrorKind::Io, "cannot use the output folder " + request.output_dir.string() + ": " + ec.message());
    if (output_dir == bundle || is_inside(output_dir, bundle))
        return fail(ErrorKind::Config,
                    "the output folder " + request.output_dir.string() + " must not lie inside the bundle");
    if (fs::exists(output_dir, ec) && !fs::is_directory(output_dir, ec))
        return fail(ErrorKind::Io, "the output folder " + request.output_dir.string() + " is not a folder");

    const fs::path final_archive = output_dir / archive_name;
    const fs::path final_signature = output_dir / (archive_name + ".sig");
    const fs::path final_manifest = output_dir / k_manifest_name;
    // A published file is never replaced: caches and mirrors in front of static hosting would go on serving
    // the old bytes under the name, against the new signature.
    for (const auto& p : {final_archive, final_signature})
        if (exists_no_follow(p))
            return fail(ErrorKind::Config, p.string() +
                                               " exists already; a published file is never replaced. "
                                               "Publish a new version, or remove it if it was never uploaded");
    if (!request.merge && exists_no_follow(final_manifest))
        ORVANE_TRY(check_existing_manifest(final_manifest, *version));

    fs::create_directories(output_dir, ec);
    if (ec) return fail(ErrorKind::Io, "cannot create the output folder " + output_dir.string() + ": " + ec.message());
    const auto staging = ORVANE_TRY(StagingDir::create(output_dir));
    const fs::path archive = staging.path() / archive_name;
    const fs::path signature = staging.path() / (archive_name + ".sig");
    const fs::path manifest = staging.path() / k_manifest_name;

    ORVANE_TRY(pack_bundle(request.bundle, archive, request.version));
    if (interruption()) return std::unexpected(interruption_error());
    SignRequest sign;
    sign.archive = archive;
    sign.secret_key = request.secret_key;
    sign.version = request.version;
    sign.output = signature;
    sign.password = request.password;
    ORVANE_TRY(sign_archive(sign));
    const auto signature_text = ORVANE_TRY(read_signature_text(signature));

    // What an installed application will do with the download: the version is required in the signature,
    // so that the archive cannot be announced as another release.
    auto verified = verify_archive(archive, signature_text, request.public_key, request.version, true);
    if (!verified)
        return fail(verified.error().kind,
                    "the signed archive does not verify with the update public key: " + verified.error().message);

    ManifestRequest m;
    m.version = request.version;
    m.notes = request.notes;
    m.pub_date = request.pub_date;
    m.platforms = {{request.platform, url, signature_text}};
    m.merge = request.merge;
    m.output = manifest;
    auto plan = ORVANE_TRY(write_manifest(m));

    // The three moves happen together or, if a signal came first, not at all.
    BlockedSignals blocked;
    if (interruption()) return std::unexpected(interruption_error());

    // Archive and signature first, under names that must still be new (link fails rather than replaces),
    // latest.json last: at no moment does the folder announce a download that is not there, not even after
    // a power cut, since the folder is synced between the two and the files were synced when written.
    std::vector<fs::path> placed;
    auto undo = [&] {
        for (const auto& p : placed) ::unlink(p.c_str());
    };
    for (const auto& [from, to] : {std::pair{archive, final_archive}, std::pair{signature, final_signature}}) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            int e = errno;
            undo();
            return fail(ErrorKind::Io, "cannot place " + to.string() + ": " + std::strerror(e), e);
        }
        placed.push_back(to);
    }
    if (auto synced = sync_folder(output_dir); !synced) {
        undo();
        return fail(ErrorKind::Io, "cannot place " + final_archive.string() + ": " + synced.error().message,
                    synced.error().sys_errno);
    }
    if (::rename(manifest.c_str(), final_manifest.c_str()) != 0) {
        int e = errno;
        undo();
        return fail(ErrorKind::Io, "cannot place " + final_manifest.string() + ": " + std::strerror(e), e);
    }
    ORVANE_TRY(sync_folder(output_dir));

    PublishOutcome outcome;
    outcome.archive = final_archive;
    outcome.signature = final_signature;
    outcome.manifest = final_manifest;
    outcome.url = url;
    outcome.signed_version = verified->signed_version;
    outcome.plan = std::move(plan);
    return outcome;
}

}  // namespace orvane::release
