#pragma once
// Translation of the toolkit-neutral menu model into GIO menu models and GTK accelerators.

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/menu.hpp"

namespace orvane::shell::gtk {

// Application actions the menu items activate ("app." + name).
inline constexpr const char* k_menu_action = "menu";               // string parameter: the item id
inline constexpr const char* k_disabled_action = "menu-disabled";  // never enabled
const char* standard_action_name(StandardAction action);

// "CmdOrCtrl+Shift+1" -> "<Control><Shift>1". Empty stays empty. Fails (ErrorKind::Config) on an unknown
// modifier or key.
Result<std::string> gtk_accelerator(std::string_view accelerator);

// "&" marks a mnemonic ("C&lose" -> "C_lose"), "&&" is a literal '&', and '_' is escaped as "__".
std::string gtk_mnemonic(std::string_view text);

// One accelerator to install with gtk_application_set_accels_for_action.
struct AcceleratorBinding {
    std::string detailed_action;  // "app.menu::view-client", "app.quit"
    std::string accelerator;      // GTK form
};

struct GtkMenuBar {
    GObjectPtr<GMenu> model;
    std::vector<AcceleratorBinding> accelerators;
};

// Builds the menu bar model. Separators start a new section. Fails on an invalid accelerator.
Result<GtkMenuBar> build_gtk_menu_bar(const MenuBar& bar);

}  // namespace orvane::shell::gtk
