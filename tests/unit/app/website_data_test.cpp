#include "app/website_data.hpp"

#include <gtest/gtest.h>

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
        auto folders = compose_website_data_folders(k_id, c.home, c.xdg_data, c.xdg_cache);
        ASSERT_EQ(folders.has_value(), c.expected.has_value()) << c.home << " " << c.xdg_data << " " << c.xdg_cache;
        if (folders) {
            EXPECT_EQ(folders->data, c.expected->data);
            EXPECT_EQ(folders->cache, c.expected->cache);
        }
    }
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
