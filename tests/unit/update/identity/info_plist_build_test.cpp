#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.hpp"
#include "update/identity/bundle_identity.hpp"

namespace orvane::update {
namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the build writes into Orvane.app is what an update checks the bundle against.
TEST(InfoPlistBuild, UpdaterReadsTheBuildsIdentity)
{
    const std::string plist = read_file(ORVANE_RENDERED_INFO_PLIST);
    ASSERT_FALSE(plist.empty()) << ORVANE_RENDERED_INFO_PLIST;
    auto identity = parse_info_plist_identity(plist);
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->identifier, ORVANE_EXPECTED_IDENTIFIER);
    auto expected = SemVer::parse(ORVANE_EXPECTED_VERSION);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(identity->version == *expected);

    // And as a bundle on disk, the way the installer meets it.
    const test::TempDir temp("info-plist-build");
    const auto bundle = temp / "Orvane.app";
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary) << plist;
    EXPECT_TRUE(check_bundle_identity(bundle, ORVANE_EXPECTED_IDENTIFIER));
    EXPECT_FALSE(check_bundle_identity(bundle, "example.other.app"));
}

}  // namespace
}  // namespace orvane::update
