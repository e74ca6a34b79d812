#include "shell/key_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/default_menus.hpp"

namespace orvane::shell {
namespace {

using K = MacKeyEquivalent;
constexpr std::uint32_t cmd = K::Command, shift = K::Shift, option = K::Option, control = K::Control;

// The macOS menu bar as the application composes it: the shell's defaults and a View menu with the two
// app items (the second only for operators).
MenuBar application_bar(bool admin_item)
{
    MenuBar bar = default_menu_bar(MenuPlatform::MacOS, "Orvane");
    Submenu view{"View apps", true, {MenuItem{"view-client", "Client app", true, "CmdOrCtrl+1"}}};
    if (admin_item) view.items.push_back(MenuItem{"view-admin", "Orvane Admin", true, "CmdOrCtrl+2"});
    bar.menus.push_back(std::move(view));
    return bar;
}

TEST(KeyRouting, OnlyTheApplicationsKeysAndThoseAPageMustNeverKeepGoToTheMenuFirst)
{
    EXPECT_EQ(menu_first_keys(application_bar(true)),
              (std::vector<K>{{u"h", cmd}, {u"q", cmd}, {u"w", cmd}, {u"m", cmd}, {u"1", cmd}, {u"2", cmd}}));

    struct Case {
        const char* what;
        K press;
        bool with_admin_item;
        bool menu_first;
    };
    const Case cases[] = {
        {"Command-1", {u"1", cmd}, true, true},
        {"Command-2 for an operator", {u"2", cmd}, true, true},
        {"Command-2 without the admin item", {u"2", cmd}, false, false},
        {"Quit", {u"q", cmd}, true, true},
        {"Close Window", {u"w", cmd}, true, true},
        {"Hide", {u"h", cmd}, true, true},
        {"Minimize", {u"m", cmd}, true, true},
        {"Quit with Caps Lock on", {u"Q", cmd}, true, true},
        {"Undo", {u"z", cmd}, true, false},
        {"Redo", {u"Z", cmd | shift}, true, false},
        {"Cut", {u"x", cmd}, true, false},
        {"Copy", {u"c", cmd}, true, false},
        {"Paste", {u"v", cmd}, true, false},
        {"Select All", {u"a", cmd}, true, false},
        {"Hide Others", {u"h", cmd | option}, true, false},
        {"Toggle Full Screen", {u"f", cmd | control}, true, false},
        {"Shift-Command-Q is not Quit", {u"Q", cmd | shift}, true, false},
        {"Control-1 is no Command key", {u"1", control}, true, false},
        {"a plain key", {u"q", 0}, true, false},
        {"Command-3", {u"3", cmd}, true, false},
    };
    for (const Case& c : cases) {
        const auto keys = menu_first_keys(application_bar(c.with_admin_item));
        EXPECT_EQ(menu_takes_first(keys, c.press), c.menu_first) << c.what;
    }
}

}  // namespace
}  // namespace orvane::shell
