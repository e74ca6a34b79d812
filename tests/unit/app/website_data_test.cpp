#include "app/website_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_home.hpp"

namespace orvane::app {
namespace {

constexpr std::string_view k_id = "example.orvane.desktop";

TEST(WebsiteData, FoldersFollowTheXdgRulesLikeTheMarker)
{
    struct Case {
        std::string_view home, xdg_data, xdg_cache;
        std::optional<WebsiteDataFolders> expected;
    };
    const Case cases[] = {
        {"/home/u", "", "",
         WebsiteDataFolders{"/home/u/.local/share/example.orvane.desktop/web",
                            "/home/u/.cache/example.orvane.desktop/web"}},
        {"/home/u/", "", "",
         WebsiteDataFolders{"/home/u/.local/share/example.orvane.desktop/web",
                            "/home/u/.cache/example.orvane.desktop/web"}},
        {"/home/u", "/d", "/c/", WebsiteDataFolders{"/d/example.orvane.desktop/web", "/c/example.orvane.desktop/web"}},
        // A relative value is no XDG value at all.
        {"/home/u", "rel/data", "rel/cache",
         WebsiteDataFolders{"/home/u/.local/share/example.orvane.desktop/web",
                            "/home/u/.cache/example.orvane.desktop/web"}},
        {"", "/d", "/c", WebsiteDataFolders{"/d/example.orvane.desktop/web", "/c/example.orvane.desktop/web"}},
        // Without a home, both XDG values are needed: half a store is no store.
        {"", "/d", "", std::nullopt},
        {"", "", "/c", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto folders = compose_website_data_folders(
            FolderLayout::Xdg, k_id, {std::string(c.home), std::string(c.xdg_data), std::string(c.xdg_cache)});
        ASSERT_EQ(folders.has_value(), c.expected.has_value()) << c.home << " " << c.xdg_data << " " << c.xdg_cache;
        if (folders) {
            EXPECT_EQ(folders->data, c.expected->data);
            EXPECT_EQ(folders->cache, c.expected->cache);
        }
    }
    // The macOS web view keeps website data in the platform's own store: no folders are named there.
    EXPECT_FALSE(compose_website_data_folders(FolderLayout::MacOS, k_id, {"/Users/u", "/d", "/c"}));
}

// The data folder is private whatever the umask, its parents are the umask's, and a folder that exists
// keeps the mode it has.
TEST(WebsiteData, TheDataFolderIsMadePrivateAndItsParentsUnderTheUmask)
{
    const test::TempDir home("orvane-web");
    const WebsiteDataFolders folders{(home.path() / ".local/share/example.orvane.desktop/web").string(),
                                     (home.path() / ".cache/example.orvane.desktop/web").string()};
    const mode_t old_mask = ::umask(022);
    make_website_data_folder(folders);
    ::umask(old_mask);
    auto mode = [](const std::filesystem::path& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(folders.data), 0700u);
    EXPECT_EQ(mode(home.path() / ".local/share/example.orvane.desktop"), 0755u);
    EXPECT_EQ(mode(home.path() / ".local"), 0755u);
    EXPECT_FALSE(std::filesystem::exists(folders.cache)) << "the cache folder is the web view's to make";

    std::filesystem::permissions(folders.data, std::filesystem::perms(0750));
    make_website_data_folder(folders);
    EXPECT_EQ(mode(folders.data), 0750u);
}

TEST(WebsiteData, ReadsTheEnvironment)
{
    testing::ScopedEnv home("HOME", "/home/someone");
    testing::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
    testing::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    auto folders = website_data_folders(k_id);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, "/xdg/data/example.orvane.desktop/web");
    EXPECT_EQ(folders->cache, "/home/someone/.cache/example.orvane.desktop/web");
}

}  // namespace
}  // namespace orvane::app
