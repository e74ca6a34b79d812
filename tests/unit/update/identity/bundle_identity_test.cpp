#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"
#include "update/identity/bundle_identity.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    const fs::path& path() const { return m_dir.path(); }
    void write(const fs::path& relative, const std::string& text) const
    {
        fs::create_directories((m_dir / relative).parent_path());
        std::ofstream(m_dir / relative, std::ios::binary) << text;
    }

private:
    test::TempDir m_dir{"identity"};
};

TEST(BundleIdentity, ParsesWhatItFormatsAndToleratesCommentsAndNewKeys)
{
    auto version = SemVer::parse("1.2.3-beta.1+7");
    ASSERT_TRUE(version);
    BundleIdentity identity{"example.orvane.desktop", *version};
    auto round = parse_bundle_identity(format_bundle_identity(identity));
    ASSERT_TRUE(round) << round.error().message;
    EXPECT_EQ(round->identifier, "example.orvane.desktop");
    EXPECT_EQ(round->version, *version);

    auto later = parse_bundle_identity("# note\r\nchannel=stable\r\n version = 0.1.5 \r\nidentifier=a.b\r\n");
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->identifier, "a.b");
    EXPECT_EQ(later->version.to_string(), "0.1.5");
}

TEST(BundleIdentity, RefusesTextThatIsNoIdentity)
{
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "no identifier"},
        {"identifier=a.b\n", "no version"},
        {"version=0.1.5\n", "no identifier"},
        {"identifier=a.b\nversion=0.1\n", "version"},
        {"identifier=a b\nversion=0.1.5\n", "not a bundle identifier"},
        {"identifier=a.b\nidentifier=c.d\nversion=0.1.5\n", "twice"},
        {"identifier a.b\n", "not key=value"},
        {"\x7f"
         "ELF\x02\x01",
         "not key=value"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_bundle_identity(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind, ErrorKind::Parse);
        EXPECT_NE(parsed.error().message.find(c.says), std::string::npos) << parsed.error().message;
    }
}

TEST(BundleIdentity, InfoPlistGivesIdentifierAndShortVersion)
{
    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleVersion</key><string>99</string>
  <key>CFBundleIdentifier</key>
  <string>example.orvane.desktop</string>
  <key>CFBundleShortVersionString</key><string>0.1.5</string>
</dict></plist>)";
    auto identity = parse_info_plist_identity(plist);
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->identifier, "example.orvane.desktop");
    EXPECT_EQ(identity->version.to_string(), "0.1.5");

    EXPECT_FALSE(parse_info_plist_identity("<plist><dict><key>CFBundleIdentifier</key><true/></dict></plist>"));
    EXPECT_FALSE(
        parse_info_plist_identity("<plist><dict><key>CFBundleIdentifier</key><string>a&x;b</string>"
                                  "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>"));
}

TEST(BundleIdentity, OnlyAFolderCarryingTheIdentifierIsOurBundle)
{
    Folder bin;  // a folder like ~/.local/bin: other programs, no identity
    bin.write("orvane", "launcher");
    bin.write("other-tool", "x");
    auto refused = check_bundle_identity(bin.path(), "example.orvane.desktop");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not an application bundle"), std::string::npos);

    Folder bundle;
    auto version = SemVer::parse("0.1.5");
    ASSERT_TRUE(write_bundle_identity(bundle.path(), {"example.orvane.desktop", *version}));
    EXPECT_FALSE(fs::exists(bundle.path() / "bundle-identity.tmp"));
    EXPECT_TRUE(check_bundle_identity(bundle.path(), "example.orvane.desktop"));
    auto other = check_bundle_identity(bundle.path(), "example.other.desktop");
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().message.find("example.orvane.desktop"), std::string::npos);

    Folder parent;
    parent.write("Orvane.app/Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key><string>example.orvane.desktop</string>"
                 "<key>CFBundleShortVersionString</key><string>0.1.5</string></dict></plist>");
    EXPECT_TRUE(check_bundle_identity(parent.path() / "Orvane.app", "example.orvane.desktop"));
    parent.write("Plain.app/bundle-identity", format_bundle_identity({"example.orvane.desktop", *version}));
    EXPECT_FALSE(check_bundle_identity(parent.path() / "Plain.app", "example.orvane.desktop"))
        << "an .app is judged by its Info.plist only";
}

}  // namespace
}  // namespace orvane::update
