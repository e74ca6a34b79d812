// Installation over real bundles made with GNU tar and gzip, on real file systems: the machine's own
// (which can exchange atomically), tmpfs mounts and a FUSE (bindfs) mount that cannot, each made in a
// child process's private mount namespace so that nothing outside the test sees them.

#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "install_support.hpp"
#include "update/install/install.hpp"
#include "update/install/main_thread_job.hpp"
#include "update/install/privileged_command.hpp"

namespace orvane::test {
namespace {

using update::InstallOptions;
using update::InstallPaths;
using update::InstallStep;

const char* step_name(InstallStep step)
{
    switch (step) {
    case InstallStep::DeviceRead: return "DeviceRead";
    case InstallStep::WorkingBaseChosen: return "WorkingBaseChosen";
    case InstallStep::DirectoriesCreated: return "DirectoriesCreated";
    case InstallStep::Unpacked: return "Unpacked";
    case InstallStep::StagingReady: return "StagingReady";
    case InstallStep::Exchanged: return "Exchanged";
    case InstallStep::MovedAside: return "MovedAside";
    case InstallStep::MovedIntoPlace: return "MovedIntoPlace";
    case InstallStep::PrivilegedMoveApproved: return "PrivilegedMoveApproved";
    case InstallStep::Touched: return "Touched";
    }
    return "?";
}

// An old bundle at P and the archive of a new one, built in the sandbox.
struct Bundles {
    Snapshot old_tree;
    Snapshot new_tree;
    std::vector<std::byte> archive;
};

Bundles prepare(const Sandbox& sb, const fs::path& bundle)
{
    make_bundle(bundle, "old");
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "new");
    Bundles b;
    b.old_tree = snapshot(bundle);
    b.new_tree = snapshot(build);
    b.archive = make_archive(build);
    fs::permissions(build / "Contents" / "Locked", fs::perms(0755));
    fs::remove_all(sb.root() / "build");
    return b;
}

// The recorded steps, as "A,B,C".
struct StepLog {
    std::vector<std::string> names;
    InstallPaths paths;
    std::string joined() const
    {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
        return out;
    }
};

update::InstallObserver recorder(StepLog& log, std::function<void(InstallStep, const InstallPaths&)> also = {})
{
    return [&log, also](InstallStep step, const InstallPaths& paths) {
        log.names.push_back(step_name(step));
        log.paths = paths;
        if (also) also(step, paths);
    };
}

// Once the previous bundle is moved aside, makes the new one's rename into place fail and the way back as
// well: the staging folder goes and a file takes the bundle's place.
void fail_the_second_rename(InstallStep step, const InstallPaths& paths)
{
    if (step != InstallStep::MovedAside) return;
    fs::remove_all(paths.staging);
    std::ofstream(paths.bundle) << "intruder";
}

// Runs a bindfs mount of `lower` at `mount_point` (a FUSE file system without atomic exchange).
void mount_bindfs(const fs::path& lower, const fs::path& mount_point)
{
    fs::create_directories(lower);
    fs::create_directories(mount_point);
    int status =
        run_shell("bindfs " + update::shell_quote(lower.string()) + " " + update::shell_quote(mount_point.string()));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("bindfs could not mount (is the bindfs package installed?)");
}

void unmount(const fs::path& mount_point) { ::umount2(mount_point.c_str(), MNT_DETACH); }

// --- unpacking and the atomic exchange -------------------------------------------------------------

TEST(Install, ReplacesTheBundleByAtomicExchangeKeepingModesLinksAndHardLinks)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "new");
    // Bits an update must never carry over.
    fs::permissions(build / "Contents" / "MacOS" / "Orvane", fs::perms(04755));
    fs::create_directories(build / "Contents" / "Shared");
    fs::permissions(build / "Contents" / "Shared", fs::perms(01777));
    // Modes that the umask of the installing process (022 here) would take bits from, and a private one.
    for (const auto& [name, mode] :
         {std::pair{"group-writable.txt", 0664}, {"group-writable-tool", 0775}, {"private-tool", 0700}}) {
        std::ofstream(build / "Contents" / "Resources" / name) << name;
        fs::permissions(build / "Contents" / "Resources" / name, fs::perms(mode));
    }
    Snapshot expected = snapshot(build);
    expected["Contents/MacOS/Orvane"] = "755 file #!/bin/sh\necho new\n";
    expected["Contents/Shared"] = "777 dir";
    const auto archive = make_archive(build);
    const Snapshot outside_before = snapshot(sb.outside());

    StepLog log;
    mode_t staging_mode = 0;
    InstallOptions options;
    options.after_step = recorder(log, [&](InstallStep step, const InstallPaths& paths) {
        struct stat st{};
        if (step == InstallStep::StagingReady && ::stat(paths.staging.c_str(), &st) == 0)
            staging_mode = st.st_mode & 07777;
        if (step == InstallStep::Exchanged) {
            const timespec old_times[2] = {{1, 0}, {1, 0}};
            ::utimensat(AT_FDCWD, paths.bundle.c_str(), old_times, 0);
        }
    });
    const mode_t umask_before = ::umask(022);
    const std::string installed = describe(update::install_bundle(sb.bundle(), archive, options));
    ::umask(umask_before);
    ASSERT_EQ(installed, "ok");

    EXPECT_EQ(snapshot(sb.bundle()), expected);
    struct stat a{}, b{};
    ASSERT_EQ(::stat((sb.bundle() / "Contents/Resources/app.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((sb.bundle() / "Contents/Resources/app-link.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "hard link became a copy";
    EXPECT_EQ(
        run_shell("test \"$(" + update::shell_quote((sb.bundle() / "Contents/MacOS/Orvane").string()) + ")\" = new"), 0)
        << "the executable does not run";

    EXPECT_EQ(log.joined(), "DeviceRead,WorkingBaseChosen,DirectoriesCreated,Unpacked,StagingReady,Exchanged,Touched");
    EXPECT_EQ(log.paths.working_base, sb.tmp());
    EXPECT_EQ(staging_mode, 0755u);
    const std::regex backup_name("orvane-update-backup-[A-Za-z0-9]{6}");
    const std::regex staging_name("orvane-update-staging-[A-Za-z0-9]{6}");
    EXPECT_TRUE(std::regex_match(log.paths.backup.filename().string(), backup_name)) << log.paths.backup;
    EXPECT_TRUE(std::regex_match(log.paths.staging.filename().string(), staging_name)) << log.paths.staging;
    EXPECT_EQ(log.paths.backup.parent_path(), sb.tmp());

    struct stat bundle_st{};
    ASSERT_EQ(::stat(sb.bundle().c_str(), &bundle_st), 0);
    EXPECT_GT(bundle_st.st_mtim.tv_sec, 1) << "touch did not run on the bundle";

    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
    EXPECT_EQ(snapshot(sb.outside()), outside_before);
}

// Files with holes, as a bundle may hold them (preallocated databases, images): every byte and the
// full size kept, and the holes left holes, whichever tar wrote them as sparse entries.
TEST(Install, SparseFilesKeepTheirFullSizeAndTheirHoles)
{
    constexpr off_t k_kib = 1 << 10;
    struct SparseFile {
        std::string name;
        off_t size;
        std::vector<std::pair<off_t, std::string>> data;  // written at these offsets, holes elsewhere
    };
    const std::vector<SparseFile> files = {
        {"all-hole", 256 * k_kib, {}},
        {"hole-at-end", 1024 * k_kib, {{0, std::string(512 * k_kib, 'a')}}},
        {"holes-between", 1024 * k_kib, {{0, std::string(4096, 'b')}, {640 * k_kib, std::string(4096, 'c')}}},
        {"hole-at-start", 768 * k_kib, {{768 * k_kib - 10, "last bytes"}}},
    };
    // GNU tar writes GNU-format sparse entries, or pax ones; bsdtar writes pax sparse entries by default.
    const std::vector<std::string> tars = {"bsdtar", "tar --sparse", "tar --sparse --format=posix"};
    for (const auto& tar : tars) {
        SCOPED_TRACE(tar);
        Sandbox sb;
        make_bundle(sb.bundle(), "old");
        const fs::path build = sb.root() / "build" / "Orvane.app";
        make_bundle(build, "new");
        const fs::path data_dir = build / "Contents" / "Resources" / "Data";
        fs::create_directories(data_dir);
        off_t logical = 0;
        for (const auto& f : files) {
            const fs::path path = data_dir / f.name;
            {
                std::ofstream(path, std::ios::binary);
            }
            fs::resize_file(path, static_cast<std::uintmax_t>(f.size));
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            for (const auto& [offset, bytes] : f.data) {
                out.seekp(offset);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
            logical += f.size;
        }
        // The archive must really hold sparse entries: without them it would carry every zero.
        const fs::path raw_size = sb.root() / "raw-size";
        ASSERT_EQ(run_shell(tar + " -C " + update::shell_quote(build.parent_path().string()) +
                            " -cf - Orvane.app | wc -c > " + update::shell_quote(raw_size.string())),
                  0);
        std::uintmax_t raw = 0;
        std::ifstream(raw_size) >> raw;
        ASSERT_GT(raw, 0u);
        ASSERT_LT(raw, static_cast<std::uintmax_t>(logical) / 2) << "the archive holds no sparse entries";

        // The data files are compared on their own: a snapshot's message would print megabytes.
        const auto without_data = [](Snapshot tree) {
            std::erase_if(tree, [](const auto& item) { return item.first.starts_with("Contents/Resources/Data/"); });
            return tree;
        };
        const Snapshot expected = without_data(snapshot(build));
        const auto archive = make_archive(build, tar);
        ASSERT_EQ(describe(update::install_bundle(sb.bundle(), archive, {})), "ok");

        EXPECT_EQ(without_data(snapshot(sb.bundle())), expected);
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            const fs::path installed = sb.bundle() / "Contents/Resources/Data" / f.name;
            std::string content(static_cast<std::size_t>(f.size), '\0');
            for (const auto& [offset, bytes] : f.data)
                content.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
            std::string got(static_cast<std::size_t>(fs::file_size(installed)), '\0');
            std::ifstream(installed, std::ios::binary).read(got.data(), static_cast<std::streamsize>(got.size()));
            EXPECT_EQ(got.size(), content.size());
            EXPECT_TRUE(got == content) << "the content differs";
            struct stat st{};
            ASSERT_EQ(::stat(installed.c_str(), &st), 0);
            off_t data_bytes = 0;
            for (const auto& piece : f.data) data_bytes += static_cast<off_t>(piece.second.size());
            // Blocks allocated for more than the data (plus a little rounding) mean the holes were filled.
            EXPECT_LE(st.st_blocks * 512, data_bytes + 64 * 1024) << "holes were written out as zeros";
        }
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

// More folders than the unpacker keeps open or the process may open at once, with each folder's files
// spread over the archive, so that folders are looked up again after they were let go.
TEST(Install, FilesOfManyFoldersInAnyOrderAllLandInTheirFolders)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "new");
    constexpr int k_folders = 300;
    constexpr rlim_t k_descriptors = 64;  // well below macOS's default soft limit of 256
    std::ostringstream list;
    list << "Orvane.app\n";
    for (const auto& e : fs::recursive_directory_iterator(build))
        list << "Orvane.app/" << e.path().lexically_relative(build).string() << "\n";
    for (int i = 0; i < k_folders; ++i) {
        const std::string dir = "Contents/Resources/d" + std::to_string(i) + "/sub";
        fs::create_directories(build / dir);
        list << "Orvane.app/Contents/Resources/d" << i << "\nOrvane.app/" << dir << "\n";
    }
    for (const char* file : {"a", "b"}) {
        for (int i = 0; i < k_folders; ++i) {
            const std::string path = "Contents/Resources/d" + std::to_string(i) + "/sub/" + file;
            std::ofstream(build / path) << file << i;
            list << "Orvane.app/" << path << "\n";
        }
    }
    const fs::path list_file = sb.root() / "list";
    std::ofstream(list_file) << list.str();
    const Snapshot expected = snapshot(build);
    const fs::path out = sb.root() / "interleaved.tar.gz";
    ASSERT_EQ(
        run_shell("tar -C " + update::shell_quote(build.parent_path().string()) + " --no-recursion -T " +
                  update::shell_quote(list_file.string()) + " -cf - | gzip -c > " + update::shell_quote(out.string())),
        0);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> archive(raw.size());
    std::memcpy(archive.data(), raw.data(), raw.size());

    // In a process allowed fewer descriptors than the archive has folders.
    auto child = run_in_child([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = k_descriptors;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        return describe(update::install_bundle(sb.bundle(), archive, {}));
    });
    ASSERT_TRUE(child.exited_ok()) << "wait status " << child.wait_status << ": " << child.output;
    EXPECT_EQ(child.output, "ok");
    EXPECT_EQ(snapshot(sb.bundle()), expected);
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

// A file system that fills up while files are written, whether by one large file or by many small
// ones: the failure is the system's, the old bundle stays, and nothing is left behind.
TEST(Install, AFullFileSystemFailsWithItsErrorAndLeavesTheBundleAlone)
{
    struct Case {
        std::string name;
        int files;
        std::size_t size;
    };
    const Case cases[] = {{"one large file", 1, 3u << 20}, {"many small files", 400, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        const fs::path build = sb.root() / "build" / "Orvane.app";
        make_bundle(build, "new");
        fs::create_directories(build / "Contents/Resources/Data");
        std::string bytes(c.size, 'x');
        for (int i = 0; i < c.files; ++i)
            std::ofstream(build / "Contents/Resources/Data" / ("f" + std::to_string(i))) << bytes;
        const auto archive = make_archive(build);
        const fs::path small = sb.root() / "small";
        fs::create_directories(small);
        auto child = run_in_child(
            [&] {
                mount_or_throw("tmpfs", small, "tmpfs", 0, "size=1m");
                fs::create_directories(small / "tmp");
                ::setenv("TMPDIR", (small / "tmp").c_str(), 1);
                make_bundle(small / "Orvane.app", "old");
                const Snapshot old_tree = snapshot(small / "Orvane.app");
                std::string result = describe(update::install_bundle(small / "Orvane.app", archive, {}));
                if (snapshot(small / "Orvane.app") != old_tree) result += "|bundle changed";
                for (const auto& left : leftover_temporaries(small / "tmp")) result += "|left " + left;
                unmount(small);
                return result;
            },
            MountNamespace::Private);
        ASSERT_TRUE(child.exited_ok());
        EXPECT_EQ(child.output, "Io|No space left on device");
    }
}

TEST(Install, RefusesHostileAndBrokenArchivesWritingNothingOutsideStaging)
{
    // Each archive, the reason it must be refused for, and how often it is tried.
    struct Row {
        std::string name;
        std::string reason;
        int rounds = 1;
    };
    const std::vector<Row> table = {
        {"parent-first", "climbs out"},
        {"parent-twice", "climbs out"},
        {"parent-inside", "climbs out"},
        {"absolute", "absolute path"},
        {"symlink-absolute", "passes through a symbolic link"},
        {"symlink-relative", "passes through a symbolic link"},
        {"symlink-then-directory", "would replace an earlier entry"},
        {"symlink-replaced-by-file", "would replace an earlier entry"},
        {"hardlink-parent", "hard link to a path outside"},
        {"hardlink-climbing", "hard link to a path outside"},
        {"hardlink-absolute", "hard link to a path outside"},
        {"hardlink-through-symlink", "passes through a symbolic link"},
        {"character-device", "device, FIFO or socket"},
        {"fifo", "device, FIFO or socket"},
        {"not-gzip", "not gzip data"},
        {"truncated", "truncated"},
        {"trailing-garbage", "unexpected data after"},
        {"corrupt", "corrupt"},
        {"truncated-in-data", "truncated"},
        {"trailing-garbage-in-data", "unexpected data after"},
        {"corrupt-in-data", "corrupt"},
        {"junk-after-end", "unexpected data after the tar archive's end"},
        {"data-after-end", "unexpected data after the tar archive's end"},
        // A refusal early in tens of MB of later entries: refused whatever the timing of the writes.
        {"duplicate-before-many", "would replace an earlier entry", 20},
    };
    std::vector<std::string> cases;
    for (const auto& row : table) cases.push_back(row.name);
    // One sandbox for all: each refusal must leave it exactly as it was for the next.
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const Snapshot bundle_before = snapshot(sb.bundle());
    const Snapshot outside_before = snapshot(sb.outside());
    const auto archives = make_hostile_archives(cases, sb.outside());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (int round = 1; round <= table[i].rounds; ++round) {
            SCOPED_TRACE(cases[i] + " round " + std::to_string(round));
            StepLog log;
            InstallOptions options;
            options.after_step = recorder(log);
            auto status = update::install_bundle(sb.bundle(), archives[i], options);
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().kind, ErrorKind::Archive) << status.error().message;
            EXPECT_NE(status.error().message.find(table[i].reason), std::string::npos) << status.error().message;
            EXPECT_EQ(log.joined(), "DeviceRead,WorkingBaseChosen,DirectoriesCreated");

            EXPECT_EQ(snapshot(sb.bundle()), bundle_before);
            EXPECT_EQ(snapshot(sb.outside()), outside_before);
            for (const fs::path& dir : {sb.root(), sb.apps(), sb.tmp()}) EXPECT_FALSE(fs::exists(dir / "x")) << dir;
            EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
            EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
        }
    }
}

TEST(Install, AMissingBundleFailsBeforeAnyDirectoryIsMade)
{
    Sandbox sb;
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "new");
    auto status = update::install_bundle(sb.bundle(), make_archive(build), {});
    EXPECT_EQ(describe(status), "Io|No such file or directory");
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    EXPECT_FALSE(fs::exists(sb.bundle()));
}

// --- working base ------------------------------------------------------------------------------------

TEST(Install, TemporaryDirectoryOnAnotherFileSystemMakesTheParentTheWorkingBase)
{
    Sandbox sb;
    Bundles b = prepare(sb, sb.bundle());
    auto child = run_in_child(
        [&] {
            mount_or_throw("tmpfs", sb.tmp(), "tmpfs", 0, "size=8m");
            StepLog log;
            InstallOptions options;
            options.after_step = recorder(log);
            std::string result = describe(update::install_bundle(sb.bundle(), b.archive, options));
            result += "|" + log.paths.working_base.string() + "|" + log.joined();
            for (const auto& left : leftover_temporaries(sb.apps())) result += "|left " + left;
            unmount(sb.tmp());
            return result;
        },
        MountNamespace::Private);
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(child.output,
              "ok|" + sb.apps().string() +
                  "|DeviceRead,WorkingBaseChosen,DirectoriesCreated,Unpacked,StagingReady,Exchanged,Touched");
    EXPECT_EQ(snapshot(sb.bundle()), b.new_tree);
}

TEST(Install, NoWorkingBaseWhenNeitherTemporaryDirectoryNorParentShareTheBundlesDevice)
{
    Sandbox sb;
    fs::create_directories(sb.bundle());
    auto child = run_in_child(
        [&] {
            // The bundle is a mount of its own: its parent and the temporary directory are elsewhere.
            mount_or_throw("tmpfs", sb.bundle(), "tmpfs", 0, "size=8m");
            Bundles b = prepare(sb, sb.bundle());
            std::string result = describe(update::install_bundle(sb.bundle(), b.archive, {}));
            if (snapshot(sb.bundle()) != b.old_tree) result += "|bundle changed";
            for (const auto& left : leftover_temporaries(sb.tmp())) result += "|left " + left;
            for (const auto& left : leftover_temporaries(sb.apps())) result += "|left " + left;
            unmount(sb.bundle());
            return result;
        },
        MountNamespace::Private);
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(child.output, "Io|temp directory is not on the same mount point as the app");
}

// --- file systems without exchange, failing renames, recovery --------------------------------------

// A sandbox whose apps/ and tmp/ live on a bindfs mount, inside the calling child's namespace.
struct FuseLayout {
    fs::path mount_point;
    fs::path apps() const { return mount_point / "apps"; }
    fs::path tmp() const { return mount_point / "tmp"; }
    fs::path home() const { return mount_point / "home"; }
    fs::path bundle() const { return apps() / "Orvane.app"; }
};

FuseLayout mount_fuse_layout(const Sandbox& sb)
{
    FuseLayout layout{sb.root() / "fuse"};
    mount_bindfs(sb.root() / "lower", layout.mount_point);
    fs::create_directories(layout.apps());
    fs::create_directories(layout.tmp());
    fs::create_directories(layout.home());
    ::setenv("TMPDIR", layout.tmp().c_str(), 1);
    ::setenv("HOME", layout.home().c_str(), 1);
    return layout;
}

TEST(Install, FileSystemWithoutExchangeUsesTwoRenames)
{
    Sandbox sb;
    auto child = run_in_child(
        [&] {
            FuseLayout fuse = mount_fuse_layout(sb);
            Bundles b = prepare(sb, fuse.bundle());
            StepLog log;
            InstallOptions options;
            options.after_step = recorder(log);
            std::string result = describe(update::install_bundle(fuse.bundle(), b.archive, options));
            result += "|" + log.joined();
            if (snapshot(fuse.bundle()) != b.new_tree) result += "|bundle is not the new one";
            for (const auto& left : leftover_temporaries(fuse.tmp())) result += "|left " + left;
            unmount(fuse.mount_point);
            return result;
        },
        MountNamespace::Private);
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(
        child.output,
        "ok|DeviceRead,WorkingBaseChosen,DirectoriesCreated,Unpacked,StagingReady,MovedAside,MovedIntoPlace,Touched");
}

TEST(Install, SecondRenameFailingPutsTheOldBundleBack)
{
    Sandbox sb;
    auto child = run_in_child(
        [&] {
            FuseLayout fuse = mount_fuse_layout(sb);
            Bundles b = prepare(sb, fuse.bundle());
            InstallOptions options;
            options.after_step = [](InstallStep step, const InstallPaths& paths) {
                // The staging directory vanishes between the two renames.
                if (step == InstallStep::MovedAside) fs::remove_all(paths.staging);
            };
            std::string result = describe(update::install_bundle(fuse.bundle(), b.archive, options));
            if (snapshot(fuse.bundle()) != b.old_tree) result += "|old bundle not restored";
            for (const auto& left : leftover_temporaries(fuse.tmp())) result += "|left " + left;
            unmount(fuse.mount_point);
            return result;
        },
        MountNamespace::Private);
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(child.output, "Io|No such file or directory");
}

TEST(Install, PreviousBundleIsRelocatedWhenItCannotBePutBack)
{
    // Between the two renames the staging directory vanishes and a file takes the bundle path, so
    // neither the new nor the old bundle can go there. The previous bundle goes to the first free
    // "previous version" place: the bundle's folder, then HOME, else it stays in the kept backup.
    enum class Taken { None, Parent, ParentAndHome };
    for (Taken taken : {Taken::None, Taken::Parent, Taken::ParentAndHome}) {
        SCOPED_TRACE(static_cast<int>(taken));
        Sandbox sb;
        auto child = run_in_child(
            [&] {
                FuseLayout fuse = mount_fuse_layout(sb);
                Bundles b = prepare(sb, fuse.bundle());
                const std::string name = "Orvane (previous version).app";
                if (taken != Taken::None) fs::create_directories(fuse.apps() / name);
                if (taken == Taken::ParentAndHome) fs::create_directories(fuse.home() / name);
                StepLog log;
                InstallOptions options;
                options.after_step = recorder(log, fail_the_second_rename);
                auto status = update::install_bundle(fuse.bundle(), b.archive, options);
                const fs::path expected_place = taken == Taken::None     ? fuse.apps() / name
                                                : taken == Taken::Parent ? fuse.home() / name
                                                                         : log.paths.backup / "current_app";
                std::string result = describe(status);
                if (result != "Io|failed to install the update and to restore the previous app, which was left at " +
                                  expected_place.string())
                    return result;
                if (snapshot(expected_place) != b.old_tree)
                    return "previous bundle not intact at " + expected_place.string();
                auto left = leftover_temporaries(fuse.tmp());
                const std::vector<std::string> expected_left =
                    taken == Taken::ParentAndHome ? std::vector<std::string>{log.paths.backup.filename().string()}
                                                  : std::vector<std::string>{};
                if (left != expected_left) return "unexpected temporaries: " + std::to_string(left.size());
                unmount(fuse.mount_point);
                return std::string("recovered");
            },
            MountNamespace::Private);
        ASSERT_TRUE(child.exited_ok());
        EXPECT_EQ(child.output, "recovered");
    }
}

// From now on renameat2 fails with ENOSYS in the calling thread and the processes it starts, as on a
// kernel without it (the filter does not look at the architecture: the test's own is the only one used).
void refuse_renameat2()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        throw std::runtime_error("cannot install the seccomp filter");
}

// Without renameat2 there is neither an exchange nor a rename that refuses to replace: the previous bundle
// is relocated by a plain rename, which would take over an empty folder of the same name. That folder is
// left alone and the previous bundle goes to HOME instead.
TEST(Install, WithoutRenameat2TheRelocatedPreviousBundleReplacesNothing)
{
    const std::string name = "Orvane (previous version).app";
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "an empty folder has the name in the bundle's folder" : "the name is free");
        Sandbox sb;
        Bundles b = prepare(sb, sb.bundle());
        const fs::path home = sb.root() / "home";
        fs::create_directories(home);
        if (taken) fs::create_directories(sb.apps() / name);
        auto child = run_in_child([&] {
            ::setenv("HOME", home.c_str(), 1);
            refuse_renameat2();
            StepLog log;
            InstallOptions options;
            options.after_step = recorder(log, fail_the_second_rename);
            const std::string result = describe(update::install_bundle(sb.bundle(), b.archive, options));
            return result + "|" + log.joined();
        });
        ASSERT_TRUE(child.exited_ok());
        const fs::path place = taken ? home / name : sb.apps() / name;
        EXPECT_EQ(child.output,
                  "Io|failed to install the update and to restore the previous app, which was left at " +
                      place.string() +
                      "|DeviceRead,WorkingBaseChosen,DirectoriesCreated,Unpacked,StagingReady,MovedAside");
        EXPECT_EQ(snapshot(place), b.old_tree);
        if (taken) {
            EXPECT_TRUE(fs::is_empty(sb.apps() / name));
        }
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

TEST(Install, ReadOnlyFileSystemFailsPlainlyWithoutAskingForRights)
{
    Sandbox sb;
    auto child = run_in_child(
        [&] {
            const fs::path ro = sb.root() / "ro";
            fs::create_directories(ro);
            mount_or_throw("tmpfs", ro, "tmpfs", 0, "size=16m");
            fs::create_directories(ro / "tmp");
            ::setenv("TMPDIR", (ro / "tmp").c_str(), 1);
            Bundles b = prepare(sb, ro / "Orvane.app");
            ShellRunner runner(exchange_tool_invocation());
            InstallOptions options;
            options.runner = &runner;
            options.after_step = [&](InstallStep step, const InstallPaths&) {
                if (step == InstallStep::StagingReady) mount_or_throw("", ro, "", MS_REMOUNT | MS_RDONLY, "size=16m");
            };
            std::string result = describe(update::install_bundle(ro / "Orvane.app", b.archive, options));
            result += "|requests " + std::to_string(runner.requests);
            if (snapshot(ro / "Orvane.app") != b.old_tree) result += "|bundle changed";
            unmount(ro);
            return result;
        },
        MountNamespace::Private);
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(child.output, "Io|Read-only file system|requests 0");
}

// --- permission denied: the privileged move ---------------------------------------------------------

constexpr uid_t k_nobody = 65534;

// Stands in for the administrator: a process that stays root and runs each command it is sent with
// /bin/sh, while the installation itself runs unprivileged.
class RootApprover {
public:
    explicit RootApprover(fs::path cwd)
    {
        int to_root[2], from_root[2];
        if (::pipe(to_root) != 0 || ::pipe(from_root) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(to_root[1]);
            ::close(from_root[0]);
            for (;;) {
                std::uint32_t size = 0;
                if (::read(to_root[0], &size, sizeof size) != sizeof size) ::_exit(0);
                std::string command(size, '\0');
                std::size_t at = 0;
                while (at < size) {
                    ssize_t n = ::read(to_root[0], command.data() + at, size - at);
                    if (n <= 0) ::_exit(1);
                    at += static_cast<std::size_t>(n);
                }
                int status = run_shell(command, cwd);
                if (::write(from_root[1], &status, sizeof status) != sizeof status) ::_exit(1);
            }
        }
        ::close(to_root[0]);
        ::close(from_root[1]);
        m_to = to_root[1];
        m_from = from_root[0];
    }
    ~RootApprover()
    {
        ::close(m_to);
        ::close(m_from);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    int run(const std::string& command)
    {
        std::uint32_t size = static_cast<std::uint32_t>(command.size());
        if (::write(m_to, &size, sizeof size) != sizeof size) return -1;
        if (::write(m_to, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return -1;
        int status = -1;
        if (::read(m_from, &status, sizeof status) != sizeof status) return -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

class ApprovingRunner : public update::PrivilegedRunner {
public:
    ApprovingRunner(RootApprover& root, std::string swap)
        : m_root(root)
        , m_swap(std::move(swap))
    {
    }
    std::string swap_invocation() const override { return m_swap; }
    Status run_as_administrator(const std::string& command) override
    {
        int status = m_root.run(command);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
        return fail(ErrorKind::PermissionDenied, "command failed");
    }

private:
    RootApprover& m_root;
    std::string m_swap;
};

// The paths under `root`, itself included, that are not owned by uid:gid, as "path uid:gid" lines; links
// are left out (only a Linux `chown -R` changes a link itself, and a link's owner grants nothing).
std::string owned_otherwise(const fs::path& root, uid_t uid, gid_t gid)
{
    std::string out;
    auto check = [&](const fs::path& p) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        if (st.st_uid != uid || st.st_gid != gid)
            out += p.lexically_relative(root.parent_path()).string() + " " + std::to_string(st.st_uid) + ":" +
                   std::to_string(st.st_gid) + "\n";
    };
    check(root);
    if (fs::is_directory(fs::symlink_status(root)))
        for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
    return out;
}

// The quit while the prompt's job waits for the main thread: the stop is requested, then the main thread
// drains its queue (AppKit does while the quit step runs). The job would run the command as root.
class QuitBeforeThePromptRunner : public update::PrivilegedRunner {
public:
    explicit QuitBeforeThePromptRunner(RootApprover& root)
        : m_root(root)
    {
    }
    std::string swap_invocation() const override { return exchange_tool_invocation(); }
    Status run_as_administrator(const std::string& command) override
    {
        StopSource stop;
        PostToMain main_thread = [&stop](Job job) {
            std::thread([&stop, job = std::move(job)]() mutable {
                stop.request_stop();
                job();
            }).join();
        };
        auto outcome = update::run_on_main_thread(main_thread, stop.get_token(), [&] {
            const int status = m_root.run(command);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        });
        if (outcome == update::MainThreadOutcome::Succeeded) return {};
        return fail(ErrorKind::PermissionDenied, "not run");
    }

private:
    RootApprover& m_root;
};

void become_nobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody, k_nobody) != 0 ||
        ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
        throw std::runtime_error("cannot drop to uid 65534");
}

TEST(Install, UnwritableFolderGoesThroughThePrivilegedMove)
{
    // A name that would break any command built by plain concatenation.
    const std::string hostile_name = "Orvane 'q' \"d\" $(touch pwned) `touch pwned2` ;\nx.app";
    enum class Runner { ApproveExchange, ApproveTwoMoves, Cancel, QuitBeforeThePrompt, SystemWithoutDisplay, None };
    struct Case {
        Runner runner;
        std::string expected;
        // The old bundle's owner and group, which the bundle at its path has afterwards whatever happened:
        // the staging folder the new one comes from is the unprivileged user's.
        uid_t uid = 0;
        gid_t gid = 0;
    };
    const Case cases[] = {
        {Runner::ApproveExchange, "ok|new"},
        {Runner::ApproveTwoMoves, "ok|new"},
        {Runner::ApproveExchange, "ok|new", 4242, 4343},
        {Runner::Cancel, "PermissionDenied|Failed to move the new app into place|old"},
        {Runner::QuitBeforeThePrompt, "PermissionDenied|Failed to move the new app into place|old"},
        {Runner::SystemWithoutDisplay, "PermissionDenied|Failed to move the new app into place|old"},
        {Runner::None, "PermissionDenied|Failed to move the new app into place|old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.runner)) + " owner " + std::to_string(c.uid));
        Sandbox sb;
        const fs::path bundle = sb.apps() / hostile_name;
        Bundles b = prepare(sb, bundle);
        // The folder stays root's and the bundle its owner's; the temporary directory is the user's.
        ASSERT_EQ(run_shell("chown -R " + std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " +
                            update::shell_quote(bundle.string())),
                  0);
        ASSERT_EQ(::chown(sb.tmp().c_str(), k_nobody, k_nobody), 0);
        fs::permissions(sb.tmp(), fs::perms(0700));

        auto child = run_in_child([&] {
            RootApprover root(sb.root());
            become_nobody();
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            std::unique_ptr<update::PrivilegedRunner> runner;
            switch (c.runner) {
            case Runner::ApproveExchange:
                runner = std::make_unique<ApprovingRunner>(root, exchange_tool_invocation());
                break;
            case Runner::ApproveTwoMoves:
                runner = std::make_unique<ApprovingRunner>(root, "/bin/sh -c 'echo failed'");
                break;
            case Runner::Cancel: runner = std::make_unique<CancellingRunner>(); break;
            case Runner::QuitBeforeThePrompt: runner = std::make_unique<QuitBeforeThePromptRunner>(root); break;
            case Runner::SystemWithoutDisplay: runner = update::make_system_privileged_runner({}); break;
            case Runner::None: break;
            }
            StepLog log;
            InstallOptions options;
            options.runner = runner.get();
            options.after_step = recorder(log);
            std::string result = describe(update::install_bundle(bundle, b.archive, options));
            const bool approved =
                std::find(log.names.begin(), log.names.end(), "PrivilegedMoveApproved") != log.names.end();
            if (approved != result.starts_with("ok")) result += "|step log " + log.joined();
            return result;
        });
        ASSERT_TRUE(child.exited_ok());
        const Snapshot now = snapshot(bundle);
        const std::string tree = now == b.new_tree ? "new" : now == b.old_tree ? "old" : "neither";
        EXPECT_EQ(child.output + "|" + tree, c.expected);
        EXPECT_EQ(owned_otherwise(bundle, c.uid, c.gid), "");
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1) << "old bundle left";
        EXPECT_FALSE(fs::exists(sb.root() / "pwned"));
        EXPECT_FALSE(fs::exists(sb.root() / "pwned2"));
    }
}

// Root ignores folder permissions, so only an unprivileged install shows a read-only folder made read-only
// before all its files were written: a large file first, then small ones that must still go in.
TEST(Install, AReadOnlyFolderGetsItsModeAfterItsFilesWhenInstalledUnprivileged)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "new");
    // Last in name order: its entries end the archive.
    const fs::path sealed = build / "Contents" / "Sealed";
    fs::create_directories(sealed);
    std::ofstream(sealed / "a-large.bin") << std::string(6u << 20, 'x');
    for (const char* name : {"b.txt", "c.txt", "d.txt"}) std::ofstream(sealed / name) << name;
    fs::permissions(sealed, fs::perms(0555));
    const Snapshot expected = snapshot(build);
    const auto archive = make_archive(build, "tar --sort=name");
    ASSERT_EQ(run_shell("chown -R 65534:65534 " + update::shell_quote(sb.root().string())), 0);

    auto child = run_in_child([&] {
        become_nobody();
        return describe(update::install_bundle(sb.bundle(), archive, {}));
    });
    ASSERT_TRUE(child.exited_ok());
    EXPECT_EQ(child.output, "ok");
    // Modes and contents, compared whole but not printed: the large file would fill the log.
    EXPECT_TRUE(snapshot(sb.bundle()) == expected) << "the installed bundle differs from the archive's";
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

// --- the privileged command itself, run by /bin/sh ----------------------------------------------------

TEST(PrivilegedCommand, MovesExactlyThePathsItNamesWhateverTheyContain)
{
    // Every character that could end a quoted word, start a command or split a line, in one name.
    const std::string names[] = {"Orvane.app", "it's \"$(touch pwned)\" `touch pwned`;'; touch pwned; '\\x\ny.app"};
    struct Swap {
        std::string invocation;
        bool works;
    };
    const Swap swaps[] = {
        {exchange_tool_invocation(), true}, {"/bin/sh -c 'echo failed'", true}, {"echo nonsense", false}};
    for (const auto& name : names) {
        for (const auto& swap : swaps) {
            SCOPED_TRACE(name + " via " + swap.invocation);
            Sandbox sb;
            const fs::path bundle = sb.apps() / name;
            const fs::path staging = sb.tmp() / ("staging " + name);
            const fs::path backup = sb.tmp() / ("backup " + name);
            make_bundle(bundle, "old");
            make_bundle(staging, "new");
            fs::create_directories(backup);
            const Snapshot old_tree = snapshot(bundle), new_tree = snapshot(staging);
            const std::string command = update::compose_privileged_command(
                swap.invocation, staging.string(), bundle.string(), (backup / "current_app").string());
            const int status = run_shell(command, sb.root());
            if (swap.works) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(snapshot(bundle), new_tree);
                EXPECT_FALSE(fs::exists(staging));
                EXPECT_FALSE(fs::exists(backup / "current_app"));
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
                EXPECT_EQ(snapshot(bundle), old_tree);
                EXPECT_FALSE(fs::exists(staging));
            }
            EXPECT_FALSE(fs::exists(sb.root() / "pwned"));
            // The bundle alone: the command's own folder beside it went on either way.
            EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
        }
    }
}

// The swap hands over to two moves, and the second fails (the swap stand-in takes the new bundle away
// first): the previous bundle goes back, and nothing of the command is left. What the swap was handed to
// exchange is the command's own copy beside the bundle, never the staging folder itself.
TEST(PrivilegedCommand, TwoMoveBranchPutsTheBundleBackWhenTheSecondMoveFails)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const fs::path staging = sb.tmp() / "staging";
    make_bundle(staging, "new");
    const Snapshot old_tree = snapshot(sb.bundle());
    fs::create_directories(sb.tmp() / "backup");
    const fs::path handed = sb.root() / "handed";
    const std::string swap =
        "/bin/sh -c 'printf %s \"$1\" >\"$0\"; rm -rf \"$1\"; echo failed' " + update::shell_quote(handed.string());
    const std::string command = update::compose_privileged_command(swap, staging.string(), sb.bundle().string(),
                                                                   (sb.tmp() / "backup" / "current_app").string());
    const int status = run_shell(command + " 2>/dev/null", sb.root());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(snapshot(sb.bundle()), old_tree);
    EXPECT_FALSE(fs::exists(sb.tmp() / "backup" / "current_app"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
    std::ifstream in(handed);
    const fs::path copy{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    EXPECT_EQ(copy.parent_path().parent_path(), sb.apps()) << copy;
    EXPECT_EQ(copy.filename(), "new") << copy;
}

// A staging path that something running as the user swapped for a link to a tree of its own: the command
// copies the link, finds no folder, and moves nothing.
TEST(PrivilegedCommand, AStagingPathThatIsALinkMovesNothing)
{
    Sandbox sb;
    make_bundle(sb.bundle(), "old");
    const fs::path theirs = sb.outside() / "their-bundle";
    make_bundle(theirs, "theirs");
    const fs::path staging = sb.tmp() / "staging";
    fs::create_directory_symlink(theirs, staging);
    fs::create_directories(sb.tmp() / "backup");
    const Snapshot old_tree = snapshot(sb.bundle());
    const std::string command =
        update::compose_privileged_command(exchange_tool_invocation(), staging.string(), sb.bundle().string(),
                                           (sb.tmp() / "backup" / "current_app").string());
    const int status = run_shell(command + " 2>/dev/null", sb.root());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(fs::is_symlink(sb.bundle()));
    EXPECT_EQ(snapshot(sb.bundle()), old_tree);
    EXPECT_EQ(std::distance(fs::directory_iterator(sb.apps()), fs::directory_iterator()), 1);
}

// The new bundle takes the old one's owner and group whoever made the staging folder; neither a link nor
// a hard link in it carries the change to a file outside, and a set-user-ID bit that something running as
// the user added after the unpack does not come along. A command without the rights to give that owner
// moves nothing and leaves no staging folder behind.
TEST(PrivilegedCommand, NewBundleTakesTheOldBundlesOwnerOrNothingMoves)
{
    constexpr uid_t k_owner = 4242;
    constexpr gid_t k_group = 4343;
    struct Case {
        const char* what;
        std::string swap;
        bool as_root;
    };
    const Case cases[] = {
        {"exchange, as root", exchange_tool_invocation(), true},
        {"two moves, as root", "/bin/sh -c 'echo failed'", true},
        {"without the rights to give the owner", exchange_tool_invocation(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb;
        const fs::path staging = sb.tmp() / "staging", backup = sb.tmp() / "backup";
        make_bundle(sb.bundle(), "old");
        make_bundle(staging, "new");
        fs::create_directories(backup);
        const fs::path theirs = sb.outside() / "theirs.txt";
        std::ofstream(theirs) << "the user's own file\n";
        fs::create_symlink(theirs, staging / "Contents" / "Resources" / "outside-link");
        fs::create_hard_link(theirs, staging / "Contents" / "Resources" / "outside-hard-link");
        const Snapshot old_tree = snapshot(sb.bundle()), new_tree = snapshot(staging);
        const fs::path launcher = staging / "Contents" / "MacOS" / "Orvane";
        fs::permissions(launcher, fs::perms::set_uid, fs::perm_options::add);
        ASSERT_EQ(run_shell("chown -R " + std::to_string(k_owner) + ":" + std::to_string(k_group) + " " +
                            update::shell_quote(sb.bundle().string())),
                  0);
        ASSERT_EQ(run_shell("chown -R 65534:65534 " + update::shell_quote(sb.tmp().string()) + " " +
                            update::shell_quote(theirs.string())),
                  0);
        const std::string command = update::compose_privileged_command(c.swap, staging.string(), sb.bundle().string(),
                                                                       (backup / "current_app").string());

        int status = -1;
        if (c.as_root) {
            status = run_shell(command, sb.root());
        } else {
            // Without root, the read-only folder would keep the command's `rm -rf` from emptying the staging
            // folder (the installer's own removal copes with it).
            fs::permissions(staging / "Contents" / "Locked", fs::perms(0755));
            auto child = run_in_child([&] {
                become_nobody();
                return std::to_string(run_shell(command + " 2>/dev/null", sb.root()));
            });
            ASSERT_TRUE(child.exited_ok());
            status = std::stoi(child.output);
        }
        if (c.as_root) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(snapshot(sb.bundle()), new_tree);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(snapshot(sb.bundle()), old_tree);
        }
        EXPECT_EQ(owned_otherwise(sb.bundle(), k_owner, k_group), "");
        EXPECT_EQ(owned_otherwise(theirs, k_nobody, k_nobody), "") << "a link inside was followed";
        EXPECT_EQ(fs::status(sb.bundle() / "Contents" / "MacOS" / "Orvane").permissions() & fs::perms::set_uid,
                  fs::perms::none);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::exists(backup / "current_app"));
    }
}

// --- killed at every step ---------------------------------------------------------------------------

// After a kill the bundle path must hold a complete bundle, old or new, or (only between the two
// renames of the non-atomic path) the previous bundle must lie in the backup directory's current_app.
std::string state_after_kill(const fs::path& bundle, const fs::path& tmp, const Bundles& b)
{
    const Snapshot now = snapshot(bundle);
    if (fs::exists(bundle) && now == b.old_tree) return "old";
    if (fs::exists(bundle) && now == b.new_tree) return "new";
    if (fs::exists(bundle)) return "incomplete bundle";
    for (const auto& left : leftover_temporaries(tmp)) {
        const fs::path parked = tmp / left / "current_app";
        if (fs::exists(parked) && snapshot(parked) == b.old_tree) return "parked";
    }
    return "lost";
}

std::string kill_at(const fs::path& bundle, const fs::path& tmp, const Bundles& b, InstallStep target)
{
    auto inner = run_in_child([&] {
        InstallOptions options;
        options.after_step = [target](InstallStep step, const InstallPaths&) {
            if (step == target) ::raise(SIGKILL);
        };
        return describe(update::install_bundle(bundle, b.archive, options));
    });
    return (inner.killed() ? "killed|" : "finished " + inner.output + "|") + state_after_kill(bundle, tmp, b);
}

TEST(Install, KilledAfterAnyStepLeavesACompleteBundleOrTheParkedPreviousOne)
{
    struct Case {
        InstallStep step;
        std::string on_exchange;   // expected on a file system with atomic exchange
        std::string on_two_moves;  // ... and on one without
    };
    const Case cases[] = {
        {InstallStep::DeviceRead, "killed|old", "killed|old"},
        {InstallStep::WorkingBaseChosen, "killed|old", "killed|old"},
        {InstallStep::DirectoriesCreated, "killed|old", "killed|old"},
        {InstallStep::Unpacked, "killed|old", "killed|old"},
        {InstallStep::StagingReady, "killed|old", "killed|old"},
        {InstallStep::Exchanged, "killed|new", "finished ok|new"},
        // The one window that cannot be closed without an atomic exchange: P is empty for a moment.
        {InstallStep::MovedAside, "finished ok|new", "killed|parked"},
        {InstallStep::MovedIntoPlace, "finished ok|new", "killed|new"},
        {InstallStep::Touched, "killed|new", "killed|new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(step_name(c.step));
        {
            Sandbox sb;
            Bundles b = prepare(sb, sb.bundle());
            EXPECT_EQ(kill_at(sb.bundle(), sb.tmp(), b, c.step), c.on_exchange);
        }
        Sandbox sb;
        auto outer = run_in_child(
            [&] {
                FuseLayout fuse = mount_fuse_layout(sb);
                Bundles b = prepare(sb, fuse.bundle());
                std::string result = kill_at(fuse.bundle(), fuse.tmp(), b, c.step);
                unmount(fuse.mount_point);
                return result;
            },
            MountNamespace::Private);
        ASSERT_TRUE(outer.exited_ok());
        EXPECT_EQ(outer.output, c.on_two_moves);
    }
}

}  // namespace
}  // namespace orvane::test
