#include "shell/download_name.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, SanitisedToASafeBaseName)
{
    struct Case {
        std::string_view suggested;
        std::string_view expected;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b.txt", "a_b.txt"},
        {".bashrc", "bashrc"},
        {"...hidden", "hidden"},
        {" . spaced .txt ", "spaced .txt"},
        {std::string_view("na\0me\n\r\t\x1b\x7f.txt", 14), "name.txt"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"\n\n", "download"},
        {"faktúra 2024 – č. 1.pdf", "faktúra 2024 – č. 1.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, LongNamesAreCutKeepingTheExtensionAndWholeCharacters)
{
    std::string long_stem(300, 'a');
    EXPECT_EQ(sanitize_download_name(long_stem + ".pdf"), std::string(196, 'a') + ".pdf");

    // Two-byte characters: the cut never splits one.
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "é";
    std::string cut = sanitize_download_name(accented + ".txt");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with(".txt"));
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << cut;

    // An extension too long to be one is not kept apart.
    std::string odd = std::string(10, 'b') + "." + std::string(250, 'c');
    EXPECT_EQ(sanitize_download_name(odd).size(), 200u);
}

class ReservedPath : public ::testing::Test {
protected:
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    const test::TempDir m_temp{"orvane-dl"};
    const fs::path m_dir = m_temp.path();
};

TEST_F(ReservedPath, NeverReplacesAnExistingFile)
{
    {
        std::ofstream(m_dir / "report.pdf") << "first";
    }
    {
        std::ofstream(m_dir / "report (1).pdf") << "second";
    }

    auto third = reserve_download_path(m_dir.string(), "report.pdf");
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(*third, (m_dir / "report (2).pdf").string());
    auto fourth = reserve_download_path(m_dir.string() + "/", "report.pdf");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(*fourth, (m_dir / "report (3).pdf").string());

    EXPECT_EQ(read(m_dir / "report.pdf"), "first");
    EXPECT_EQ(read(m_dir / "report (1).pdf"), "second");
    EXPECT_EQ(fs::file_size(*third), 0u) << "the reservation is an empty file";
}

TEST_F(ReservedPath, SuffixGoesBeforeTheLastExtension)
{
    struct Case {
        std::string_view name;
        std::string_view second;
    };
    for (const Case& c : {Case{"archive.tar.gz", "archive.tar (1).gz"}, Case{"README", "README (1)"},
                          Case{"download", "download (1)"}}) {
        ASSERT_TRUE(reserve_download_path(m_dir.string(), c.name));
        auto again = reserve_download_path(m_dir.string(), c.name);
        ASSERT_TRUE(again);
        EXPECT_EQ(fs::path(*again).filename(), c.second);
    }
}

// A dangling symbolic link planted at the name is not followed: the download gets another name.
TEST_F(ReservedPath, LinksAtTheNameAreNotFollowed)
{
    fs::create_symlink(m_dir / "elsewhere", m_dir / "file.txt");
    auto reserved = reserve_download_path(m_dir.string(), "file.txt");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(fs::path(*reserved).filename(), "file (1).txt");
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
}

TEST_F(ReservedPath, MissingFolderIsAnError)
{
    auto reserved = reserve_download_path((m_dir / "missing").string(), "a.txt");
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().sys_errno, ENOENT);
}

TEST_F(ReservedPath, DownloadGoesToTheUserFolderElseHome)
{
    const fs::path downloads = m_dir / "Downloads";
    const fs::path home = m_dir / "home";
    fs::create_directory(downloads);
    fs::create_directory(home);

    auto in_downloads = reserve_download(downloads.string(), home.string(), "../report.pdf");
    ASSERT_TRUE(in_downloads) << in_downloads.error().message;
    EXPECT_EQ(*in_downloads, (downloads / "_report.pdf").string()) << "the suggested name is sanitised";

    auto no_user_folder = reserve_download("", home.string(), "report.pdf");
    ASSERT_TRUE(no_user_folder);
    EXPECT_EQ(*no_user_folder, (home / "report.pdf").string());

    // A user folder that cannot take the file: home does.
    auto missing_folder = reserve_download((m_dir / "gone").string(), home.string(), "report.pdf");
    ASSERT_TRUE(missing_folder);
    EXPECT_EQ(*missing_folder, (home / "report (1).pdf").string());

    auto nowhere = reserve_download((m_dir / "gone").string(), (m_dir / "gone too").string(), "report.pdf");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().sys_errno, ENOENT);
}

// For an engine that creates the file itself: a name no file has, and no placeholder left at it.
TEST_F(ReservedPath, ANameForTheEngineToCreateIsFreeAndLeftEmpty)
{
    {
        std::ofstream(m_dir / "report.pdf") << "first";
    }
    auto name = reserve_download_name(m_dir.string(), m_dir.string(), "report.pdf");
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, (m_dir / "report (1).pdf").string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(*name)));
    EXPECT_EQ(read(m_dir / "report.pdf"), "first");
    EXPECT_FALSE(reserve_download_name((m_dir / "gone").string(), (m_dir / "gone").string(), "report.pdf"));
}

TEST_F(ReservedPath, OnlyAnEmptyPlaceholderIsRemoved)
{
    {
        std::ofstream(m_dir / "empty.pdf");
    }
    {
        std::ofstream(m_dir / "written.pdf") << "data";
    }
    {
        std::ofstream(m_dir / "target");
    }
    fs::create_symlink(m_dir / "target", m_dir / "link.pdf");
    fs::create_directory(m_dir / "folder.pdf");

    struct Case {
        std::string name;
        bool remains;
    };
    for (const Case& c : {Case{"empty.pdf", false}, Case{"written.pdf", true}, Case{"link.pdf", true},
                          Case{"folder.pdf", true}, Case{"missing.pdf", false}}) {
        remove_download_placeholder((m_dir / c.name).string());
        EXPECT_EQ(fs::exists(fs::symlink_status(m_dir / c.name)), c.remains) << c.name;
    }
    EXPECT_TRUE(fs::exists(m_dir / "target")) << "a link's target is never touched";
    remove_download_placeholder("");  // nothing reserved yet: nothing to do
}

TEST(DownloadFolder, UserFolderElseHome)
{
    EXPECT_EQ(choose_download_folder("/home/u/Downloads", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(choose_download_folder("", "/home/u"), "/home/u");
}

}  // namespace
}  // namespace orvane::shell
