#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/ascii.hpp"
#include "base/user_folders.hpp"
#include "temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(Ascii, FoldsAndTrimsOnlyAscii)
{
    EXPECT_EQ(ascii_lowercase("Content-TYPE: \xC3\x84Z"), "content-type: \xC3\x84z");  // UTF-8 bytes untouched
    EXPECT_TRUE(ascii_iequals("Script-Src", "script-src"));
    EXPECT_FALSE(ascii_iequals("script-src", "script-sr"));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII letters
    EXPECT_EQ(trim_ascii_whitespace(" \t\f\r\nvalue with  blanks \r\n"), "value with  blanks");
    EXPECT_EQ(trim_ascii_whitespace("\v x \v"), "\v x \v");  // VT is not one of the grammars' blanks
    EXPECT_EQ(trim_ascii_whitespace(" \t "), "");
}

TEST(UserFolders, BaseFolderFollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> expected;
    };
    // An absolute XDG value wins and is used without the suffix. Otherwise the suffix is appended
    // to the home folder, with no doubled slash after "/home/a/", and without a home there is no
    // result.
    const Case cases[] = {
        {"/srv/data", "/home/a", "/srv/data"},
        {"relative/data", "/home/a", "/home/a/.local/share"},  // a relative value is ignored
        {"", "/home/a/", "/home/a/.local/share"},
        {"", "", std::nullopt},
        {"relative", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose_base_folder(c.xdg, c.home, ".local/share"), c.expected) << c.xdg << " | " << c.home;
}

TEST(UserFolders, DataAndCacheFoldersPerLayout)
{
    struct Case {
        FolderLayout layout;
        FolderEnvironment environment;
        std::optional<std::string> data, cache;
    };
    const Case cases[] = {
        {FolderLayout::Xdg, {"/home/a", "", ""}, "/home/a/.local/share", "/home/a/.cache"},
        {FolderLayout::Xdg, {"/home/a", "/d", "rel"}, "/d", "/home/a/.cache"},
        {FolderLayout::Xdg, {"", "/d", ""}, "/d", std::nullopt},
        {FolderLayout::MacOS,
         {"/Users/a", "/d", "/c"},
         "/Users/a/Library/Application Support",
         "/Users/a/Library/Caches"},
        {FolderLayout::MacOS, {"", "/d", "/c"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose_data_folder(c.layout, c.environment), c.data) << c.environment.home;
        EXPECT_EQ(compose_cache_folder(c.layout, c.environment), c.cache) << c.environment.home;
    }
}

TEST(UserFolders, DownloadFolderFromTheUserDirsFile)
{
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The last assignment wins, a trailing slash is dropped, and the key must match in full, so
    // XDG_DOWNLOAD_DIRS does not count. Backslash escapes are resolved: the third case yields
    // T"el\e.
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/a/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/mnt/big disk/dl/\"", "/mnt/big disk/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/T\\\"el\\\\e\"", "/home/a/T\"el\\e"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},       // the home folder itself means "disabled"
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},  // neither $HOME-based nor absolute
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},  // unquoted is not the file's grammar
        {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/home/a/b"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_user_dirs_download(c.text, "/home/a"), c.expected) << c.text;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        // Copied before the change below, since setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Not a copy: the name must outlive the guard, as the string literals used here do.
    const char* m_name;
    // Empty means that the variable was unset, which is restored differently from a variable set
    // to "".
    std::optional<std::string> m_old;
};

TEST(UserFolders, ProcessFoldersReadTheEnvironment)
{
    const test::TempDir temp("orvane-folders");
    const fs::path& root = temp.path();
    fs::create_directories(root / "config");
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";

    ScopedEnv home("HOME", root.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").c_str());
    ScopedEnv data("XDG_DATA_HOME", "not/absolute");
    ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(home_folder(), root.string());
    const FolderEnvironment environment = folder_environment();
    EXPECT_EQ(environment.home, root.string());
    EXPECT_EQ(compose_data_folder(k_folder_layout, environment), (root / ".local/share").string());
    EXPECT_EQ(compose_cache_folder(k_folder_layout, environment), "/var/cache/someone");
    EXPECT_EQ(user_download_folder(), (root / "Fetched").string());

    ScopedEnv no_config("XDG_CONFIG_HOME", (root / "missing").c_str());
    EXPECT_EQ(user_download_folder(), std::nullopt);
}

}  // namespace
}  // namespace orvane
