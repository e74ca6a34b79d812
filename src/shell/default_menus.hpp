#pragma once
// The shell's default menu bar for each platform, as data: what Application::default_menu_bar returns.
// Pure; any thread.

#include <string_view>

#include "shell/menu.hpp"

namespace orvane::shell {

enum class MenuPlatform { MacOS, Linux };

// macOS: the application menu (About, Services, Hide, Hide Others, Quit), File, Edit, View, Window and
// Help, with AppKit's usual key equivalents; the Edit items need theirs, or editing keys do nothing in a
// web view. Linux: the same menus without the macOS-only items; the web view handles editing keys itself.
MenuBar default_menu_bar(MenuPlatform platform, std::string_view application_name);

}  // namespace orvane::shell
