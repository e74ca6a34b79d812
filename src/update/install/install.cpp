#include "update/install/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "base/posix_io.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/user_folders.hpp"
#include "update/identity/bundle_identity.hpp"
#include "update/install/exchange.hpp"
#include "update/install/privileged_command.hpp"
#include "update/install/unpack.hpp"

namespace orvane::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_backup_prefix = "orvane-update-backup-";
constexpr const char* k_staging_prefix = "orvane-update-staging-";

bool exists_no_follow(const fs::path& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes a directory tree without following any symbolic link in it. Directories are made writable
// first, so that read-only folders of a bundle do not stop the removal. Best effort.
void remove_tree_at(int parent_fd, const char* name)
{
    UniqueFd dir(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        ::unlinkat(parent_fd, name, 0);
        return;
    }
    ::fchmod(dir.get(), 0700);
    int walk_fd = ::dup(dir.get());
    if (walk_fd < 0) return;
    DIR* listing = ::fdopendir(walk_fd);
    if (!listing) {
        ::close(walk_fd);
        return;
    }
    std::vector<std::string> children;
    while (dirent* d = ::readdir(listing)) {
        std::string_view n = d->d_name;
        if (n != "." && n != "..") children.emplace_back(n);
    }
    ::closedir(listing);
    for (const auto& child : children) {
        if (::unlinkat(dir.get(), child.c_str(), 0) != 0) remove_tree_at(dir.get(), child.c_str());
    }
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

void remove_tree(const fs::path& path)
{
    if (path.empty()) return;
    auto parent = path.parent_path();
    UniqueFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return;
    remove_tree_at(parent_fd.get(), path.filename().c_str());
}

Result<dev_t> device_of(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail_errno();
    return st.st_dev;
}

fs::path system_temp_directory()
{
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return fs::absolute(tmpdir);
    return "/tmp";
}

Result<fs::path> make_unique_directory(const fs::path& base, const char* prefix)
{
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail_errno();
    return fs::path(pattern);
}

// Rename that never replaces an existing path, where the file system allows it.
int rename_no_replace(const fs::path& from, const fs::path& to)
{
#if defined(__linux__)
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (exists_no_follow(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

void touch(const fs::path& path) { (void)spawn_and_wait({.arguments = {"touch", path.string()}, .search_path = true}); }

class Installation {
public:
    Installation(const fs::path& bundle, const InstallOptions& options)
        : m_options(options)
    {
        m_paths.bundle = fs::absolute(bundle).lexically_normal();
        if (m_paths.bundle.filename().empty()) m_paths.bundle = m_paths.bundle.parent_path();
    }

    ~Installation()
    {
        // Both temporary directories go on every way out, unless the backup holds the previous bundle
        // because no better place could take it.
        remove_tree(m_paths.staging);
        if (!m_keep_backup) remove_tree(m_paths.backup);
    }

    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    Status run(std::span<const std::byte> archive)
    {
        // Only a folder that is recognisably this application's bundle may be replaced: the executable
        // may just as well sit in a bin folder whose other files are not ours to delete.
        if (!m_options.bundle_identifier.empty()) {
            if (auto ours = check_bundle_identity(m_paths.bundle, m_options.bundle_identifier); !ours)
                return fail(ErrorKind::Config, "not updating " + m_paths.bundle.string() + ": " + ours.error().message);
        }

        struct stat st{};
        if (::lstat(m_paths.bundle.c_str(), &st) != 0) return fail_errno();
        const dev_t device = st.st_dev;
        reached(InstallStep::DeviceRead);

        const fs::path parent = m_paths.bundle.parent_path();
        for (const fs::path& candidate : {system_temp_directory(), parent}) {
            auto dev = device_of(candidate);
            if (dev && *dev == device) {
                m_paths.working_base = candidate;
                break;
            }
        }
        if (m_paths.working_base.empty())
            return fail(ErrorKind::Io, "temp directory is not on the same mount point as the app");
        reached(InstallStep::WorkingBaseChosen);

        m_paths.backup = ORVANE_TRY(make_unique_directory(m_paths.working_base, k_backup_prefix));
        m_paths.staging = ORVANE_TRY(make_unique_directory(m_paths.working_base, k_staging_prefix));
        reached(InstallStep::DirectoriesCreated);

        UniqueFd staging_fd(::open(m_paths.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging_fd) return fail_errno();
        if (auto unpacked = unpack_archive(archive, staging_fd.get(), m_options.stop); !unpacked) return unpacked;
        reached(InstallStep::Unpacked);
        if (!m_options.bundle_identifier.empty()) {
            auto same =
                check_bundle_identity(m_paths.staging, m_options.bundle_identifier, bundle_layout_of(m_paths.bundle));
            if (!same)
                return fail(ErrorKind::Archive, "the update archive does not hold a bundle of " +
                                                    m_options.bundle_identifier + ": " + same.error().message);
        }

        if (::fchmod(staging_fd.get(), 0755) != 0) return fail_errno();
        staging_fd.reset();
        reached(InstallStep::StagingReady);
        // The last point at which stopping leaves nothing behind; from the swap on, the move is finished.
        if (m_options.stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");

        if (auto moved = move_into_place(); !moved) return moved;
        touch(m_paths.bundle);
        reached(InstallStep::Touched);
        return {};
    }

private:
    fs::path parked() const { return m_paths.backup / "current_app"; }

    void reached(InstallStep step)
    {
        if (m_options.after_step) m_options.after_step(step, m_paths);
    }

    Status move_into_place()
    {
        auto exchanged = exchange_paths(m_paths.staging, m_paths.bundle);
        if (exchanged) {
            reached(InstallStep::Exchanged);
            return {};
        }
        if (exchanged.error().kind == ErrorKind::PermissionDenied) return privileged_move();

        // The file system cannot exchange: two renames, with the way back.
        if (::rename(m_paths.bundle.c_str(), parked().c_str()) != 0) {
            Error error = os_error(errno);
            if (error.kind == ErrorKind::PermissionDenied) return privileged_move();
            return recover_or(std::move(error));
        }
        reached(InstallStep::MovedAside);
        if (::rename(m_paths.staging.c_str(), m_paths.bundle.c_str()) != 0) {
            Error error = os_error(errno);
            ::rename(parked().c_str(), m_paths.bundle.c_str());
            if (error.kind == ErrorKind::PermissionDenied) return privileged_move();
            return recover_or(std::move(error));
        }
        reached(InstallStep::MovedIntoPlace);
        return {};
    }

    Status privileged_move()
    {
        if (m_options.runner) {
            const std::string command =
                compose_privileged_command(m_options.runner->swap_invocation(), m_paths.staging.string(),
                                           m_paths.bundle.string(), parked().string());
            if (m_options.runner->run_as_administrator(command)) {
                reached(InstallStep::PrivilegedMoveApproved);
                return {};
            }
        }
        return recover_or(Error{ErrorKind::PermissionDenied, "Failed to move the new app into place", EACCES});
    }

    // Fails with `failure` after moving the previous bundle, if it was parked, to a lasting place: the
    // backup directory is removed on the way out. It is also moved out when something else has taken the
    // bundle path meanwhile: the backup would otherwise be deleted with the only copy of the previous
    // application.
    Status recover_or(Error failure)
    {
        if (!exists_no_follow(parked())) return std::unexpected(std::move(failure));
        const std::string name = previous_version_name(m_paths.bundle);
        std::vector<fs::path> candidates = {m_paths.bundle.parent_path() / name};
        if (auto home = home_folder()) candidates.push_back(fs::path(*home) / name);
        fs::path place;
        for (const auto& candidate : candidates) {
            if (rename_no_replace(parked(), candidate) == 0) {
                place = candidate;
                break;
            }
        }
        if (place.empty()) {
            m_keep_backup = true;
            place = parked();
        }
        return fail(ErrorKind::Io, "failed to install the update and to restore the previous app, which was left at " +
                                       place.string());
    }

    const InstallOptions& m_options;
    InstallPaths m_paths;
    bool m_keep_backup = false;
};

}  // namespace

std::string previous_version_name(const fs::path& bundle)
{
    fs::path name = bundle.filename();
    if (name.empty()) name = bundle.parent_path().filename();
    return name.stem().string() + " (previous version)" + name.extension().string();
}

Status install_bundle(const fs::path& bundle, std::span<const std::byte> archive, const InstallOptions& options)
{
    Installation installation(bundle, options);
    return installation.run(archive);
}

}  // namespace orvane::update
