#include "shell/default_menus.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/accelerator.hpp"

namespace orvane::shell {
namespace {

// One line per entry: "-" for a separator, "[action] text (accelerator)" for a standard item.
std::vector<std::string> describe(const Submenu& menu)
{
    std::vector<std::string> lines;
    for (const MenuEntry& entry : menu.items) {
        if (std::holds_alternative<Separator>(entry)) {
            lines.push_back("-");
        } else if (const auto* item = std::get_if<StandardItem>(&entry)) {
            std::string line = "[" + std::to_string(static_cast<int>(item->action)) + "] " + strip_mnemonic(item->text);
            if (!item->accelerator.empty()) line += " (" + item->accelerator + ")";
            lines.push_back(line);
        } else {
            lines.push_back("item " + std::get<MenuItem>(entry).id);
        }
    }
    return lines;
}

std::string a(StandardAction action) { return "[" + std::to_string(static_cast<int>(action)) + "] "; }

TEST(DefaultMenus, MacOSBarHasTheStandardMenusInOrder)
{
    using S = StandardAction;
    const MenuBar bar = default_menu_bar(MenuPlatform::MacOS, "Orvane");
    ASSERT_EQ(bar.menus.size(), 6u);

    struct Expected {
        std::string title;
        MenuRole role;
        std::vector<std::string> lines;
    };
    const Expected expected[] = {
        {"Orvane",
         MenuRole::Application,
         {a(S::About) + "About Orvane", "-", a(S::Services) + "Services", "-", a(S::Hide) + "Hide Orvane (CmdOrCtrl+H)",
          a(S::HideOthers) + "Hide Others (Alt+CmdOrCtrl+H)", "-", a(S::Quit) + "Quit Orvane (CmdOrCtrl+Q)"}},
        {"File", MenuRole::Plain, {a(S::CloseWindow) + "Close Window (CmdOrCtrl+W)"}},
        {"Edit",
         MenuRole::Plain,
         {a(S::Undo) + "Undo (CmdOrCtrl+Z)", a(S::Redo) + "Redo (Shift+CmdOrCtrl+Z)", "-",
          a(S::Cut) + "Cut (CmdOrCtrl+X)", a(S::Copy) + "Copy (CmdOrCtrl+C)", a(S::Paste) + "Paste (CmdOrCtrl+V)",
          a(S::SelectAll) + "Select All (CmdOrCtrl+A)"}},
        {"View", MenuRole::Plain, {a(S::ToggleFullScreen) + "Toggle Full Screen (Ctrl+CmdOrCtrl+F)"}},
        {"Window",
         MenuRole::Window,
         {a(S::Minimize) + "Minimize (CmdOrCtrl+M)", a(S::Zoom) + "Zoom", "-", a(S::CloseWindow) + "Close Window"}},
        {"Help", MenuRole::Help, {}},
    };
    for (std::size_t i = 0; i < bar.menus.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(bar.menus[i].title, expected[i].title);
        EXPECT_TRUE(bar.menus[i].enabled);
        EXPECT_EQ(bar.menus[i].role, expected[i].role);
        EXPECT_EQ(describe(bar.menus[i]), expected[i].lines);
    }
}

// Every accelerator of both bars parses, and no two items of one bar share one: AppKit and GTK would
// give the key to only one of them.
TEST(DefaultMenus, AcceleratorsParseAndAreUnique)
{
    for (MenuPlatform platform : {MenuPlatform::MacOS, MenuPlatform::Linux}) {
        std::set<std::string> seen;
        for (const Submenu& menu : default_menu_bar(platform, "Orvane").menus) {
            for (const MenuEntry& entry : menu.items) {
                const auto* item = std::get_if<StandardItem>(&entry);
                if (item == nullptr || item->accelerator.empty()) continue;
                auto parsed = parse_accelerator(item->accelerator);
                ASSERT_TRUE(parsed) << item->accelerator;
                auto key = mac_key_equivalent(*parsed);
                std::string signature = std::to_string(key.flags) + ":" + std::string(key.key.begin(), key.key.end());
                EXPECT_TRUE(seen.insert(signature).second) << item->accelerator << " appears twice";
            }
        }
    }
}

TEST(DefaultMenus, LinuxBarHasNoMacOnlyItemsAndNoEmptyMenu)
{
    const MenuBar bar = default_menu_bar(MenuPlatform::Linux, "Orvane");
    ASSERT_EQ(bar.menus.size(), 4u);
    for (const Submenu& menu : bar.menus) EXPECT_FALSE(menu.items.empty()) << menu.title;
    for (const Submenu& menu : bar.menus)
        for (const MenuEntry& entry : menu.items)
            if (const auto* item = std::get_if<StandardItem>(&entry)) {
                EXPECT_TRUE(item->action != StandardAction::Hide && item->action != StandardAction::HideOthers &&
                            item->action != StandardAction::ShowAll && item->action != StandardAction::Services)
                    << menu.title << ": " << item->text;
            }
}

}  // namespace
}  // namespace orvane::shell
