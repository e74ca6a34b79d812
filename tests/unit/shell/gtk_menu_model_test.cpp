#include "shell/gtk/menu_model.hpp"

#include <gtest/gtest.h>

#include "shell/default_menus.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace orvane::shell::gtk {
namespace {

TEST(GtkMenuModel, AcceleratorsTranslate)
{
    struct Case {
        std::string_view neutral;
        std::optional<std::string> gtk;  // nullopt: refused
    };
    const Case cases[] = {
        {"", ""},
        {"CmdOrCtrl+1", "<Control>1"},
        {"CmdOrCtrl+2", "<Control>2"},
        {"CommandOrControl+Q", "<Control>q"},
        {"Shift+CmdOrCtrl+Z", "<Shift><Control>z"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"F11", "F11"},
        {"CmdOrCtrl++", "<Control>plus"},
        {"Hyper+1", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"CmdOrCtrl+NoSuchKey", std::nullopt},
        {"+", std::nullopt},
    };
    for (const Case& c : cases) {
        auto translated = gtk_accelerator(c.neutral);
        if (c.gtk) {
            ASSERT_TRUE(translated) << c.neutral << ": " << translated.error().message;
            EXPECT_EQ(*translated, *c.gtk) << c.neutral;
        } else {
            EXPECT_FALSE(translated) << c.neutral << " gave " << *translated;
        }
    }
}

TEST(GtkMenuModel, MnemonicsUseUnderscores)
{
    EXPECT_EQ(gtk_mnemonic("C&lose Window"), "C_lose Window");
    EXPECT_EQ(gtk_mnemonic("Save && Quit"), "Save & Quit");
    EXPECT_EQ(gtk_mnemonic("snake_case"), "snake__case");
    EXPECT_EQ(gtk_mnemonic("Klientska aplikácia / Client app"), "Klientska aplikácia / Client app");
}

std::string attribute(GMenuModel* model, int index, const char* name)
{
    GVariant* value = g_menu_model_get_item_attribute_value(model, index, name, nullptr);
    if (value == nullptr) return {};
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr)
                           : GCharPtr(g_variant_print(value, FALSE)).get();
    g_variant_unref(value);
    return text;
}

GMenuModel* link(GMenuModel* model, int index, const char* name)
{
    return g_menu_model_get_item_link(model, index, name);  // transfer full
}

TEST(GtkMenuModel, BarHasSubmenusSectionsActionsAndAccelerators)
{
    MenuBar bar;
    bar.menus.push_back({"Edit",
                         true,
                         {StandardItem{StandardAction::Undo, "Undo", ""}, Separator{},
                          StandardItem{StandardAction::Copy, "&Copy", ""}}});
    bar.menus.push_back(
        {"Zobraziť / View",
         true,
         {MenuItem{"view-client", "Client", true, "CmdOrCtrl+1"}, MenuItem{"view-off", "Off", false, "CmdOrCtrl+3"}}});
    auto built = build_gtk_menu_bar(bar);
    ASSERT_TRUE(built) << built.error().message;
    GMenuModel* model = G_MENU_MODEL(built->model.get());
    ASSERT_EQ(g_menu_model_get_n_items(model), 2);
    EXPECT_EQ(attribute(model, 0, "label"), "Edit");
    EXPECT_EQ(attribute(model, 1, "label"), "Zobraziť / View");

    GObjectPtr<GMenuModel> edit(link(model, 0, G_MENU_LINK_SUBMENU));
    ASSERT_EQ(g_menu_model_get_n_items(edit.get()), 2) << "two sections, split at the separator";
    GObjectPtr<GMenuModel> second(link(edit.get(), 1, G_MENU_LINK_SECTION));
    EXPECT_EQ(attribute(second.get(), 0, "label"), "_Copy");
    EXPECT_EQ(attribute(second.get(), 0, "action"), "app.copy");

    GObjectPtr<GMenuModel> view(link(model, 1, G_MENU_LINK_SUBMENU));
    GObjectPtr<GMenuModel> items(link(view.get(), 0, G_MENU_LINK_SECTION));
    ASSERT_EQ(g_menu_model_get_n_items(items.get()), 2);
    EXPECT_EQ(attribute(items.get(), 0, "action"), "app.menu");
    EXPECT_EQ(attribute(items.get(), 0, "target"), "view-client");
    EXPECT_EQ(attribute(items.get(), 0, "accel"), "<Control>1");
    EXPECT_EQ(attribute(items.get(), 1, "action"), "app.menu-disabled");

    // Only enabled items get a working accelerator.
    ASSERT_EQ(built->accelerators.size(), 1u);
    EXPECT_EQ(built->accelerators[0].accelerator, "<Control>1");
    gchar* name = nullptr;
    GVariant* target = nullptr;
    ASSERT_TRUE(g_action_parse_detailed_name(built->accelerators[0].detailed_action.c_str(), &name, &target, nullptr));
    EXPECT_STREQ(name, "app.menu");
    EXPECT_STREQ(g_variant_get_string(target, nullptr), "view-client");
    g_free(name);
    g_variant_unref(target);
}

TEST(GtkMenuModel, InvalidAcceleratorFailsTheBar)
{
    MenuBar bar;
    bar.menus.push_back({"X", true, {MenuItem{"x", "X", true, "Hyper+X"}}});
    auto built = build_gtk_menu_bar(bar);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ErrorKind::Config);
}

TEST(GtkMenuModel, DefaultMenusInTheirLinuxForm)
{
    MenuBar bar = gtk_default_menu_bar("Orvane");
    std::vector<std::string> titles;
    for (const auto& menu : bar.menus) titles.push_back(menu.title);
    // No application-named menu and no "View": the application appends its own View menu.
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&Window", "&Help"}));

    auto items = [](const Submenu& menu) {
        std::vector<std::string> out;
        for (const auto& entry : menu.items) {
            if (std::holds_alternative<Separator>(entry)) {
                out.push_back("-");
            } else {
                const auto& item = std::get<StandardItem>(entry);
                out.push_back(item.text + (item.accelerator.empty() ? "" : " " + item.accelerator));
            }
        }
        return out;
    };
    EXPECT_EQ(items(bar.menus[0]), (std::vector<std::string>{"&Close Window CmdOrCtrl+W", "-", "&Quit CmdOrCtrl+Q"}));
    EXPECT_EQ(items(bar.menus[1]),
              (std::vector<std::string>{"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste", "-", "Select &All"}));
    EXPECT_EQ(items(bar.menus[2]), (std::vector<std::string>{"&Full Screen F11", "Mi&nimize", "Ma&ximize"}));
    EXPECT_EQ(items(bar.menus[3]), (std::vector<std::string>{"&About Orvane"}));
    for (const auto& menu : bar.menus) EXPECT_FALSE(menu.items.empty()) << menu.title << " is empty";
    EXPECT_TRUE(build_gtk_menu_bar(bar)) << "the default accelerators are valid";
}

}  // namespace
}  // namespace orvane::shell::gtk
