#include "shell/default_menus.hpp"

#include <string>
#include <utility>

namespace orvane::shell {
namespace {

MenuEntry standard(StandardAction action, std::string text, std::string accelerator = {})
{
    return StandardItem{action, std::move(text), std::move(accelerator)};
}

MenuBar mac_menu_bar(const std::string& name)
{
    MenuBar bar;
    bar.menus.push_back(
        {name,
         true,
         {standard(StandardAction::About, "About " + name), Separator{}, standard(StandardAction::Services, "Services"),
          Separator{}, standard(StandardAction::Hide, "Hide " + name, "CmdOrCtrl+H"),
          standard(StandardAction::HideOthers, "Hide Others", "Alt+CmdOrCtrl+H"), Separator{},
          standard(StandardAction::Quit, "Quit " + name, "CmdOrCtrl+Q")},
         MenuRole::Application});
    bar.menus.push_back({"File", true, {standard(StandardAction::CloseWindow, "C&lose Window", "CmdOrCtrl+W")}});
    bar.menus.push_back(
        {"Edit",
         true,
         {standard(StandardAction::Undo, "Undo", "CmdOrCtrl+Z"),
          standard(StandardAction::Redo, "Redo", "Shift+CmdOrCtrl+Z"), Separator{},
          standard(StandardAction::Cut, "Cu&t", "CmdOrCtrl+X"), standard(StandardAction::Copy, "&Copy", "CmdOrCtrl+C"),
          standard(StandardAction::Paste, "&Paste", "CmdOrCtrl+V"),
          standard(StandardAction::SelectAll, "Select &All", "CmdOrCtrl+A")}});
    bar.menus.push_back(
        {"View", true, {standard(StandardAction::ToggleFullScreen, "Toggle Full Screen", "Ctrl+CmdOrCtrl+F")}});
    // The File menu's item carries Command-W; a second item with it would only shadow the first.
    bar.menus.push_back(
        {"Window",
         true,
         {standard(StandardAction::Minimize, "&Minimize", "CmdOrCtrl+M"), standard(StandardAction::Zoom, "Zoom"),
          Separator{}, standard(StandardAction::CloseWindow, "C&lose Window")},
         MenuRole::Window});
    bar.menus.push_back({"Help", true, {}, MenuRole::Help});
    return bar;
}

MenuBar linux_menu_bar(const std::string& name)
{
    // A GTK application's menus: no menu named after the application (About goes to Help, Quit to File)
    // and no empty menu.
    MenuBar bar;
    bar.menus.push_back({"&File",
                         true,
                         {standard(StandardAction::CloseWindow, "&Close Window", "CmdOrCtrl+W"), Separator{},
                          standard(StandardAction::Quit, "&Quit", "CmdOrCtrl+Q")}});
    // The web view handles the usual editing keys itself; the items serve the mouse.
    bar.menus.push_back(
        {"&Edit",
         true,
         {standard(StandardAction::Undo, "&Undo"), standard(StandardAction::Redo, "&Redo"), Separator{},
          standard(StandardAction::Cut, "Cu&t"), standard(StandardAction::Copy, "&Copy"),
          standard(StandardAction::Paste, "&Paste"), Separator{}, standard(StandardAction::SelectAll, "Select &All")}});
    // Window commands have a menu of their own, so that the only "View" menu is the application's.
    bar.menus.push_back({"&Window",
                         true,
                         {standard(StandardAction::ToggleFullScreen, "&Full Screen", "F11"),
                          standard(StandardAction::Minimize, "Mi&nimize"), standard(StandardAction::Zoom, "Ma&ximize")},
                         MenuRole::Window});
    bar.menus.push_back({"&Help", true, {standard(StandardAction::About, "&About " + name)}, MenuRole::Help});
    return bar;
}

}  // namespace

MenuBar default_menu_bar(MenuPlatform platform, std::string_view application_name)
{
    const std::string name(application_name);
    return platform == MenuPlatform::MacOS ? mac_menu_bar(name) : linux_menu_bar(name);
}

}  // namespace orvane::shell
