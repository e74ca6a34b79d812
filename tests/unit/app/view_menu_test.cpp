#include "app/view_menu.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_shell.hpp"
#include "temp_home.hpp"

namespace orvane::app {
namespace {

using testing::FakeApplication;

const config::Configuration& configuration()
{
    static const config::Configuration c = *config::compiled_configuration();
    return c;
}

std::vector<shell::MenuItem> items_of(const shell::Submenu& menu)
{
    std::vector<shell::MenuItem> items;
    for (const auto& entry : menu.items) {
        const auto* item = std::get_if<shell::MenuItem>(&entry);
        EXPECT_NE(item, nullptr) << "the View menu holds only application items";
        if (item) items.push_back(*item);
    }
    return items;
}

TEST(ViewMenu, AppendedAfterTheDefaultsWithTheAdminItemOnlyForOperators)
{
    FakeApplication app;
    const shell::MenuBar defaults = app.default_menu_bar();
    for (OperatorMarker marker : {OperatorMarker::Absent, OperatorMarker::Present}) {
        shell::MenuBar bar = compose_menu_bar(defaults, "Orvane", marker);
        ASSERT_EQ(bar.menus.size(), defaults.menus.size() + 1);
        for (std::size_t i = 0; i < defaults.menus.size(); ++i) {
            EXPECT_EQ(bar.menus[i].title, defaults.menus[i].title);
            EXPECT_EQ(bar.menus[i].items.size(), defaults.menus[i].items.size());
        }
        const shell::Submenu& view = bar.menus.back();
        EXPECT_EQ(view.title, "Zobraziť / View");
        EXPECT_TRUE(view.enabled);
        auto items = items_of(view);
        ASSERT_EQ(items.size(), marker == OperatorMarker::Present ? 2u : 1u);
        EXPECT_EQ(items[0].id, "view-client");
        EXPECT_EQ(items[0].text, "Klientska aplikácia / Client app");
        EXPECT_EQ(items[0].accelerator, "CmdOrCtrl+1");
        EXPECT_TRUE(items[0].enabled);
        if (marker == OperatorMarker::Present) {
            EXPECT_EQ(items[1].id, "view-admin");
            EXPECT_EQ(items[1].text, "Orvane Admin");
            EXPECT_EQ(items[1].accelerator, "CmdOrCtrl+2");
            EXPECT_TRUE(items[1].enabled);
        }
    }
}

TEST(ViewMenu, TargetsMatchIdsExactly)
{
    const auto& hosts = configuration().hosts();
    struct Case {
        std::string_view id;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"view-client", "https://app.orvane.example/"},
        {"view-admin", "https://admin.orvane.example/"},
        {"View-Client", std::nullopt},
        {"view-client ", std::nullopt},
        {"view-admins", std::nullopt},
        {"", std::nullopt},
        {"quit", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(view_menu_target(c.id, hosts), c.target) << c.id;
}

TEST(ViewMenu, EventNavigatesTheMainWindowOnlyForViewItems)
{
    FakeApplication app;
    auto& main = app.add_window("main");
    auto& other = app.add_window("other");
    const auto& hosts = configuration().hosts();

    handle_menu_event(app, hosts, "view-admin");
    handle_menu_event(app, hosts, "view-client");
    handle_menu_event(app, hosts, "view-client");  // the app already showing loads its root again
    handle_menu_event(app, hosts, "unknown");
    EXPECT_EQ(main.calls, (std::vector<std::string>{"navigate https://admin.orvane.example/",
                                                    "navigate https://app.orvane.example/",
                                                    "navigate https://app.orvane.example/"}));
    EXPECT_TRUE(other.calls.empty());
}

TEST(ViewMenu, EventWithoutAMainWindowDoesNothing)
{
    FakeApplication app;
    auto& other = app.add_window("secondary");
    handle_menu_event(app, configuration().hosts(), "view-client");
    EXPECT_TRUE(other.calls.empty());
}

// The whole first setup step: the marker is read once, from the user's data folder.
TEST(ViewMenu, BuildReadsTheMarkerAndRegistersTheHandler)
{
    test::TempDir dir;
    testing::ScopedEnv home("HOME", dir.path().c_str());
    testing::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    for (bool marker : {false, true}) {
        if (marker) {
            std::filesystem::create_directories(dir.path() / ".local/share/example.orvane.desktop");
            std::ofstream(dir.path() / ".local/share/example.orvane.desktop/operator") << "1";
        }
        FakeApplication app;
        auto& main = app.add_window("main");
        ASSERT_TRUE(build_menu_bar(app, configuration()));
        ASSERT_TRUE(app.menu_bar.has_value());
        EXPECT_EQ(app.menu_bar->menus.back().items.size(), marker ? 2u : 1u);
        ASSERT_TRUE(app.menu_handler);
        app.menu_handler(app, "view-admin");
        EXPECT_EQ(main.calls, std::vector<std::string>{"navigate https://admin.orvane.example/"});
    }
}

}  // namespace
}  // namespace orvane::app
