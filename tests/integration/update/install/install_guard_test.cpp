// What an installation refuses before it swaps anything: a target that is not this application's bundle,
// an archive whose top folder is another application's, and a stop requested before the swap. A stop that
// comes once the swap has begun lets the installation finish.

#include <gtest/gtest.h>

#include "base/stop_token.hpp"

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

}  // namespace
}  // namespace orvane::test
