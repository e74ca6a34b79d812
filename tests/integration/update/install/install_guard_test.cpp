// What an installation refuses before it swaps anything: a target that is not this application's bundle,
// an archive whose top folder is another application's, and a stop requested before the swap or while the
// archive is unpacked. A stop that comes once the swap has begun lets the installation finish.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "base/stop_token.hpp"
#include "base/unique_fd.hpp"
#include "update/install/unpack.hpp"

#include "install_support.hpp"

namespace orvane::test {
namespace {

using update::InstallOptions;
using update::InstallStep;

constexpr const char* k_identifier = "example.orvane.guard";

std::vector<std::byte> archive_of(const Sandbox& sb, const std::string& version, const std::string& identifier)
{
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, version, identifier);
    auto archive = make_archive(build);
    fs::permissions(build / "Contents" / "Locked", fs::perms(0755));
    fs::remove_all(sb.root() / "build");
    return archive;
}

TEST(InstallGuard, InstallsOnlyThisApplicationsBundleOverThisApplicationsBundle)
{
    struct Case {
        const char* name;
        std::string target_identifier;   // "" for a folder with no identity at all
        std::string archive_identifier;  // of the archive's top folder
        std::string expect;              // "ok", or the start of describe()'s text
    };
    const std::vector<Case> cases = {
        {"ours over ours", k_identifier, k_identifier, "ok"},
        {"target names another application", "example.other.app", k_identifier, "Config|not updating "},
        {"target carries no identity", "", k_identifier, "Config|not updating "},
        {"archive holds another application", k_identifier, "example.other.app",
         "Archive|the update archive does not hold a bundle of example.orvane.guard: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        make_bundle(sb.bundle(), "1.0.0", c.target_identifier);
        if (c.target_identifier.empty()) fs::remove(sb.bundle() / "Contents" / "Info.plist");
        const Snapshot before = snapshot(sb.apps());
        const auto archive = archive_of(sb, "2.0.0", c.archive_identifier);

        InstallOptions options;
        options.bundle_identifier = k_identifier;
        const std::string result = describe(update::install_bundle(sb.bundle(), archive, options));

        EXPECT_TRUE(result.starts_with(c.expect)) << result;
        if (c.expect == "ok") {
            auto identity = update::read_bundle_identity(sb.bundle());
            ASSERT_TRUE(identity);
            EXPECT_EQ(identity->version.to_string(), "2.0.0");
        } else {
            EXPECT_EQ(snapshot(sb.apps()), before);
        }
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

TEST(InstallGuard, AStopBeforeTheSwapLeavesTheBundleAndNoTemporariesAStopAfterItFinishes)
{
    struct Case {
        InstallStep stop_at;
        bool installed;
        InstallStep last_reached;
    };
    const std::vector<Case> cases = {
        // Unpacking notices it at its next entry and never reports the archive unpacked.
        {InstallStep::DirectoriesCreated, false, InstallStep::DirectoriesCreated},
        {InstallStep::Unpacked, false, InstallStep::StagingReady},
        {InstallStep::StagingReady, false, InstallStep::StagingReady},  // the last look before the swap
        {InstallStep::Exchanged, true, InstallStep::Touched},           // the swap is done: finished
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stop_at));
        Sandbox sb;
        make_bundle(sb.bundle(), "1.0.0", k_identifier);
        const Snapshot before = snapshot(sb.apps());
        const auto archive = archive_of(sb, "2.0.0", k_identifier);

        StopSource stop;
        InstallOptions options;
        options.bundle_identifier = k_identifier;
        options.stop = stop.get_token();
        InstallStep last = InstallStep::DeviceRead;
        options.after_step = [&](InstallStep step, const update::InstallPaths&) {
            last = step;
            if (step == c.stop_at) stop.request_stop();
        };
        const std::string result = describe(update::install_bundle(sb.bundle(), archive, options));

        auto identity = update::read_bundle_identity(sb.bundle());
        ASSERT_TRUE(identity);
        if (c.installed) {
            EXPECT_EQ(result, "ok");
            EXPECT_EQ(identity->version.to_string(), "2.0.0");
        } else {
            EXPECT_EQ(result, "Stopped|the installation was stopped");
            EXPECT_EQ(snapshot(sb.apps()), before);
        }
        EXPECT_EQ(static_cast<int>(last), static_cast<int>(c.last_reached));
        EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
    }
}

// Requests a stop once `path` exists, from a thread of its own; joined when it goes.
class StopWhenPresent {
public:
    StopWhenPresent(StopSource& stop, fs::path path)
        : m_thread([&stop, path = std::move(path), this] {
            while (!m_done && !fs::exists(path)) std::this_thread::yield();
            stop.request_stop();
        })
    {
    }
    ~StopWhenPresent()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

// A quit during the unpack of a large archive is noticed between its entries, not only before the first.
TEST(InstallGuard, AStopDuringTheUnpackEndsItBetweenEntriesAndLeavesNoStaging)
{
    constexpr int k_files = 3000;
    Sandbox sb;
    const fs::path build = sb.root() / "build" / "Orvane.app";
    make_bundle(build, "2.0.0", k_identifier);
    fs::create_directories(build / "Contents" / "Data");
    for (int i = 0; i < k_files; ++i) std::ofstream(build / "Contents" / "Data" / ("f" + std::to_string(i))) << i;
    const auto archive = make_archive(build);
    fs::permissions(build / "Contents" / "Locked", fs::perms(0755));
    fs::remove_all(sb.root() / "build");

    // Unpacked on its own, what was written when the stop came stays to be counted.
    const fs::path staging = sb.root() / "staging";
    fs::create_directories(staging);
    UniqueFd staging_fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(staging_fd);
    StopSource stop;
    Status unpacked;
    {
        StopWhenPresent stopper(stop, staging / "Contents");
        unpacked = update::unpack_archive(archive, staging_fd.get(), stop.get_token());
    }
    EXPECT_EQ(describe(unpacked), "Stopped|the installation was stopped");
    const fs::path data = staging / "Contents" / "Data";
    const auto written = fs::exists(data) ? std::distance(fs::directory_iterator(data), fs::directory_iterator()) : 0;
    EXPECT_LT(written, k_files) << "the stop was not noticed between entries";

    // Through the installation: the bundle stays and the staging folder goes.
    make_bundle(sb.bundle(), "1.0.0", k_identifier);
    const Snapshot before = snapshot(sb.apps());
    StopSource install_stop;
    std::unique_ptr<StopWhenPresent> stopper;
    InstallOptions options;
    options.bundle_identifier = k_identifier;
    options.stop = install_stop.get_token();
    options.after_step = [&](InstallStep step, const update::InstallPaths& paths) {
        if (step == InstallStep::DirectoriesCreated)
            stopper = std::make_unique<StopWhenPresent>(install_stop, paths.staging / "Contents");
    };
    EXPECT_EQ(describe(update::install_bundle(sb.bundle(), archive, options)), "Stopped|the installation was stopped");
    stopper.reset();
    EXPECT_EQ(snapshot(sb.apps()), before);
    EXPECT_TRUE(leftover_temporaries(sb.tmp()).empty());
}

}  // namespace
}  // namespace orvane::test
