#pragma once
// A menu bar as plain data. The application composes it; a backend renders it with its toolkit and reports
// activations of application items through the menu-event handler. Nothing here touches a toolkit, so
// menus can be built and inspected anywhere (tests included).

#include <string>
#include <variant>
#include <vector>

namespace orvane::shell {

// Items whose behaviour the shell itself provides (the toolkit's standard commands). The menu-event
// handler never sees them.
enum class StandardAction {
    About,        // the toolkit's About dialog for the application
    Quit,         // ends the event loop as the shell's default exit does
    CloseWindow,  // closes the active window
    Undo,         // the editing commands act on the active window's web view
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,  // active window
    Minimize,          // active window
    Zoom,              // active window: maximise or restore
    Hide,              // macOS: hides the application
    HideOthers,        // macOS: hides every other application
    ShowAll,           // macOS: shows every hidden application
    Services,          // macOS: the system's Services submenu, filled by the system
};

// What a submenu is to the toolkit. A toolkit that has such menus registers them as its own (macOS puts
// its window list into the Window menu and a search field into the Help menu); elsewhere the role is only
// a label.
enum class MenuRole {
    Plain,
    Application,  // the first menu, titled with the application's name
    Window,
    Help,
};

// An item of the application: activating it calls the menu-event handler with `id`.
// `text` may mark a mnemonic with '&' ("&&" for a literal '&'). `accelerator` is toolkit-neutral:
// empty, or modifiers and one key joined by '+', for example "CmdOrCtrl+1" (Command on macOS, Control
// elsewhere), "Shift+CmdOrCtrl+Z", "F11".
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::string accelerator;
};

struct StandardItem {
    StandardAction action;
    std::string text;         // same mnemonic rules as MenuItem::text
    std::string accelerator;  // same form as MenuItem::accelerator; empty = none
};

struct Separator {};

using MenuEntry = std::variant<MenuItem, StandardItem, Separator>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuEntry> items;
    MenuRole role = MenuRole::Plain;
};

// Menus from left to right.
struct MenuBar {
    std::vector<Submenu> menus;
};

}  // namespace orvane::shell
