#pragma once
// The View menu and app switching: a menu appended after the shell's default menus with an item for the
// client app and, for operators, one for the admin app; choosing one navigates the main window to that
// app's root page. The menu is built once per process and never changes.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "shell/menu.hpp"
#include "shell/shell.hpp"

namespace orvane::app {

inline constexpr std::string_view k_view_menu_title = "Zobraziť / View";
inline constexpr std::string_view k_client_item_id = "view-client";
inline constexpr std::string_view k_client_item_text = "Klientska aplikácia / Client app";
inline constexpr std::string_view k_client_item_accelerator = "CmdOrCtrl+1";
inline constexpr std::string_view k_admin_item_id = "view-admin";
inline constexpr std::string_view k_admin_item_accelerator = "CmdOrCtrl+2";

// Whether the operator marker existed when the menu bar was built.
enum class OperatorMarker { Absent, Present };

// `defaults` (the shell's default menus, kept as they are) followed by the View menu: the client app item,
// then the admin app item ("<product name> Admin") only when the marker is present. Pure.
shell::MenuBar compose_menu_bar(shell::MenuBar defaults, std::string_view product_name, OperatorMarker marker);

// "https://<host>/" of the app a View menu item switches to; nullopt for any other id (exact,
// case-sensitive comparison). Pure.
std::optional<std::string> view_menu_target(std::string_view item_id, const config::HostSettings& hosts);

// The menu-event handler: navigates the window labelled "main" to the item's target. Unknown ids, a
// missing window, a target that does not parse and a failed navigation are all ignored. Main thread.
void handle_menu_event(shell::Application& app, const config::HostSettings& hosts, std::string_view item_id);

// Composes the menu bar (reading the operator marker once), makes it the application's menu and registers
// the menu-event handler; the setup step calls it first, so that the main window opens with its menus.
// `configuration` must outlive the application. Main thread.
Status build_menu_bar(shell::Application& app, const config::Configuration& configuration);

}  // namespace orvane::app
