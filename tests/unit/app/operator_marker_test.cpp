#include "app/operator_marker.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/user_folders.hpp"
#include "temp_home.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using testing::ScopedEnv;

constexpr std::string_view k_id = "example.orvane.desktop";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const fs::path& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(OperatorMarkerPath, ComposedPerLayout)
{
    struct Case {
        FolderLayout layout;
        std::string_view home;
        std::string_view xdg;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {FolderLayout::Xdg, "/home/u", "", "/home/u/.local/share/example.orvane.desktop/operator"},
        {FolderLayout::Xdg, "/home/u/", "", "/home/u/.local/share/example.orvane.desktop/operator"},
        {FolderLayout::Xdg, "/home/u", "/data", "/data/example.orvane.desktop/operator"},
        {FolderLayout::Xdg, "", "/data", "/data/example.orvane.desktop/operator"},
        // A relative XDG_DATA_HOME is not a base directory: the home-based default applies.
        {FolderLayout::Xdg, "/home/u", "rel/data", "/home/u/.local/share/example.orvane.desktop/operator"},
        {FolderLayout::Xdg, "", "rel/data", std::nullopt},
        {FolderLayout::Xdg, "", "", std::nullopt},
        {FolderLayout::MacOS, "/Users/u", "/data",
         "/Users/u/Library/Application Support/example.orvane.desktop/operator"},
        {FolderLayout::MacOS, "", "/data", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compose_operator_marker_path(c.layout, k_id,
                                               {.home = std::string(c.home), .xdg_data_home = std::string(c.xdg)}),
                  c.expected)
            << "home=" << c.home << " xdg=" << c.xdg;
    }
}

TEST(OperatorMarkerPath, ReadsHomeAndXdgDataHomeFromTheEnvironment)
{
    {
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(operator_marker_path(k_id), "/home/someone/.local/share/example.orvane.desktop/operator");
    }
    {
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(operator_marker_path(k_id), "/srv/data/example.orvane.desktop/operator");
    }
}

// Without HOME (unset or empty) the user database answers; for a user it does not know there is no path.
TEST(OperatorMarkerPath, WithoutHomeFallsBackToTheUserDatabase)
{
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    for (const char* home_value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", home_value);
        errno = 0;
        const passwd* me = ::getpwuid(::getuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(orvane::home_folder(), std::string(me->pw_dir));
        EXPECT_EQ(operator_marker_path(k_id),
                  std::string(me->pw_dir) + "/.local/share/example.orvane.desktop/operator");
    }

    if (::getuid() != 0) GTEST_SKIP() << "switching to a user without a database entry needs root";
    // A child switches to a uid that no database entry has; it reports what it found through its status.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(3);
        if (::getpwuid(54321) != nullptr) ::_exit(4);
        bool none = !orvane::home_folder() && !operator_marker_path(k_id) && !operator_marker_exists(k_id);
        ::_exit(none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a path was found, 3: setuid failed, 4: uid 54321 has an entry";
}

class OperatorMarkerFiles : public ::testing::Test {
protected:
    TempDir m_dir;
    ScopedEnv m_home{"HOME", m_dir.path().c_str()};
    ScopedEnv m_xdg{"XDG_DATA_HOME", nullptr};
    fs::path m_folder = m_dir.path() / ".local/share/example.orvane.desktop";
    fs::path m_marker = m_folder / "operator";
};

TEST_F(OperatorMarkerFiles, WritingCreatesFoldersAndOneByteUnderTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t folder_mode;
        mode_t file_mode;
    };
    for (const Case& c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{0, 0777, 0666}, Case{027, 0750, 0640}}) {
        fs::remove_all(m_dir.path() / ".local");
        ScopedUmask mask(c.umask);
        EXPECT_FALSE(operator_marker_exists(k_id));
        write_operator_marker(k_id);
        ASSERT_TRUE(fs::exists(m_marker)) << std::oct << c.umask;
        EXPECT_EQ(read_file(m_marker), "1");
        EXPECT_EQ(mode_of(m_marker), c.file_mode) << std::oct << "umask " << c.umask;
        EXPECT_EQ(mode_of(m_folder), c.folder_mode) << std::oct << "umask " << c.umask;
        EXPECT_EQ(mode_of(m_dir.path() / ".local"), c.folder_mode) << std::oct << "umask " << c.umask;
        EXPECT_TRUE(operator_marker_exists(k_id));
    }
}

TEST_F(OperatorMarkerFiles, ExistingContentIsTruncatedAndModeKept)
{
    fs::create_directories(m_folder);
    for (std::string_view old : {"", "0", "11", "a much longer previous content\n"}) {
        {
            std::ofstream(m_marker, std::ios::binary) << old;
        }
        fs::permissions(m_marker, fs::perms(0600));
        write_operator_marker(k_id);
        EXPECT_EQ(read_file(m_marker), "1") << "was: " << old;
        EXPECT_EQ(mode_of(m_marker), 0600u);
    }
}

TEST_F(OperatorMarkerFiles, AnyObjectAtThePathCountsButADanglingLinkDoesNot)
{
    fs::create_directories(m_folder);
    EXPECT_FALSE(operator_marker_exists(k_id));

    {
        std::ofstream(m_marker, std::ios::binary);
    }  // empty file
    EXPECT_TRUE(operator_marker_exists(k_id));
    fs::remove(m_marker);

    fs::create_directory(m_marker);  // a folder
    EXPECT_TRUE(operator_marker_exists(k_id));
    fs::remove(m_marker);

    fs::create_symlink(m_dir.path() / "missing", m_marker);
    EXPECT_FALSE(operator_marker_exists(k_id));
    {
        std::ofstream(m_dir.path() / "missing") << "x";
    }
    EXPECT_TRUE(operator_marker_exists(k_id));
}

// Run as a user who may not write into the data folder (a child process, as root can write anywhere).
TEST_F(OperatorMarkerFiles, UnwritableFolderWritesNothingAndDoesNotFail)
{
    fs::create_directories(m_folder);
    fs::permissions(m_dir.path(), fs::perms(0755));
    fs::permissions(m_folder, fs::perms(0555));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        write_operator_marker(k_id);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(m_marker));
    EXPECT_FALSE(operator_marker_exists(k_id));
}

// A file where a folder should be: the folder cannot be made, so nothing is written and nothing breaks.
TEST_F(OperatorMarkerFiles, FileInPlaceOfTheFolderWritesNothing)
{
    fs::create_directories(m_folder.parent_path());
    {
        std::ofstream(m_folder) << "not a folder";
    }
    write_operator_marker(k_id);
    EXPECT_EQ(read_file(m_folder), "not a folder");
    EXPECT_FALSE(operator_marker_exists(k_id));
}

}  // namespace
}  // namespace orvane::app
