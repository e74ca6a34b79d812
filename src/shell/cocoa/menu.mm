// The menu bar from the shell's menu data. Items of the application call the menu target with their id;
// standard items send AppKit's standard actions with no target, so they go up the responder chain to the
// key window, its web view or NSApp. The Services, Window and Help menus are registered with NSApp so that
// AppKit fills them (the services, the window list, the help search field).

#include "shell/cocoa/objects.hpp"

#include "base/try.hpp"
#include "shell/accelerator.hpp"

namespace orvane::shell::cocoa {
namespace {

SEL standard_selector(StandardAction action)
{
    switch (action) {
    case StandardAction::About: return @selector(orderFrontStandardAboutPanel:);
    case StandardAction::Quit: return @selector(terminate:);
    case StandardAction::CloseWindow: return @selector(performClose:);
    case StandardAction::Undo: return @selector(undo:);
    case StandardAction::Redo: return @selector(redo:);
    case StandardAction::Cut: return @selector(cut:);
    case StandardAction::Copy: return @selector(copy:);
    case StandardAction::Paste: return @selector(paste:);
    case StandardAction::SelectAll: return @selector(selectAll:);
    case StandardAction::ToggleFullScreen: return @selector(toggleFullScreen:);
    case StandardAction::Minimize: return @selector(performMiniaturize:);
    case StandardAction::Zoom: return @selector(performZoom:);
    case StandardAction::Hide: return @selector(hide:);
    case StandardAction::HideOthers: return @selector(hideOtherApplications:);
    case StandardAction::ShowAll: return @selector(unhideAllApplications:);
    case StandardAction::Services: return nullptr;  // a submenu, no action
    }
    return nullptr;
}

NSEventModifierFlags modifier_mask(std::uint32_t flags)
{
    NSEventModifierFlags mask = 0;
    if (flags & MacKeyEquivalent::Command) mask |= NSEventModifierFlagCommand;
    if (flags & MacKeyEquivalent::Control) mask |= NSEventModifierFlagControl;
    if (flags & MacKeyEquivalent::Shift) mask |= NSEventModifierFlagShift;
    if (flags & MacKeyEquivalent::Option) mask |= NSEventModifierFlagOption;
    return mask;
}

Result<NSMenuItem*> make_item(const std::string& text, const std::string& accelerator, SEL action)
{
    const MacKeyEquivalent key = mac_key_equivalent(ORVANE_TRY(parse_accelerator(accelerator)));
    NSString* equivalent = key.key.empty()
                               ? @""
                               : [NSString stringWithCharacters:reinterpret_cast<const unichar*>(key.key.data())
                                                         length:key.key.size()];
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns_string(strip_mnemonic(text))
                                                  action:action
                                           keyEquivalent:equivalent];
    item.keyEquivalentModifierMask = modifier_mask(key.flags);
    return item;
}

struct BuiltBar {
    NSMenu* bar = nil;
    NSMenu* services = nil;
    NSMenu* windows = nil;
    NSMenu* help = nil;
};

Result<BuiltBar> build_bar(const MenuBar& data, OrvaneMenuTarget* target)
{
    BuiltBar built;
    built.bar = [[NSMenu alloc] initWithTitle:@""];
    for (const Submenu& menu : data.menus) {
        NSString* title = ns_string(strip_mnemonic(menu.title));
        NSMenu* submenu = [[NSMenu alloc] initWithTitle:title];
        for (const MenuEntry& entry : menu.items) {
            if (std::holds_alternative<Separator>(entry)) {
                [submenu addItem:[NSMenuItem separatorItem]];
                continue;
            }
            NSMenuItem* item = nil;
            if (const auto* custom = std::get_if<MenuItem>(&entry)) {
                item = ORVANE_TRY(make_item(custom->text, custom->accelerator, @selector(menuItemChosen:)));
                item.target = target;
                // An item carries its id only while it is enabled: the target's validation reads that.
                if (menu.enabled && custom->enabled) item.representedObject = ns_string(custom->id);
            } else {
                const auto& standard = std::get<StandardItem>(entry);
                item = ORVANE_TRY(make_item(standard.text, standard.accelerator,
                                            menu.enabled ? standard_selector(standard.action) : nullptr));
                if (standard.action == StandardAction::Services) {
                    NSMenu* services = [[NSMenu alloc] initWithTitle:item.title];
                    item.submenu = services;
                    built.services = services;
                }
            }
            [submenu addItem:item];
        }
        NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:title action:nullptr keyEquivalent:@""];
        holder.submenu = submenu;
        holder.enabled = menu.enabled;
        [built.bar addItem:holder];
        if (menu.role == MenuRole::Window) built.windows = submenu;
        if (menu.role == MenuRole::Help) built.help = submenu;
    }
    return built;
}

}  // namespace

Status install_menu_bar(const MenuBar& bar, OrvaneMenuTarget* target)
{
    @autoreleasepool {
        auto built = ORVANE_TRY(build_bar(bar, target));
        NSApp.mainMenu = built.bar;
        if (built.services != nil) NSApp.servicesMenu = built.services;
        if (built.windows != nil) NSApp.windowsMenu = built.windows;
        if (built.help != nil) NSApp.helpMenu = built.help;
    }
    return {};
}

}  // namespace orvane::shell::cocoa
