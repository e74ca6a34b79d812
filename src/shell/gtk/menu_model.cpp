/*
 * Turns the neutral menu bar into a GMenu tree plus one flat list of accelerator bindings.
 * build_gtk_menu_bar walks the submenus, and fill_submenu makes a GMenuItem with a label, an
 * action and an optional accelerator from each entry that is not a separator. Labels pass through
 * gtk_mnemonic and key strings through gtk_accelerator, whose first error ends the whole build.
 * Actions are only named here, so items respond only once the application has registered actions
 * under those names.
 */
#include "shell/gtk/menu_model.hpp"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "base/try.hpp"
#include "shell/accelerator.hpp"

namespace orvane::shell::gtk {
namespace {

// Adds the menu entries in `items` to `submenu`, one section per run between separators.
Status fill_submenu(GMenu* submenu, const std::vector<MenuEntry>& items, bool enabled,
                    std::vector<AcceleratorBinding>& accelerators)
{
    GObjectPtr<GMenu> section(g_menu_new());
    auto flush = [&] {
        // Empty runs are dropped, so leading, trailing or doubled separators add no section: A,
        // separator, separator, B gives two sections.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section.get()));
        // The submenu holds its own reference to an appended section, so this releases only ours.
        section.reset(g_menu_new());
    };
    for (const MenuEntry& entry : items) {
        if (std::holds_alternative<Separator>(entry)) {
            flush();
            continue;
        }
        std::string text;
        std::string accelerator;
        std::string detailed;
        GObjectPtr<GMenuItem> item;
        if (const auto* custom = std::get_if<MenuItem>(&entry)) {
            text = custom->text;
            accelerator = custom->accelerator;
            item.reset(g_menu_item_new(gtk_mnemonic(text).c_str(), nullptr));
            if (enabled && custom->enabled) {
                std::string action = std::string("app.") + k_menu_action;
                // The new variant is floating; sinking it gives us a reference that lasts through
                // both uses below until the unref.
                GVariant* target = g_variant_ref_sink(g_variant_new_string(custom->id.c_str()));
                g_menu_item_set_action_and_target_value(item.get(), action.c_str(), target);
                GCharPtr name(g_action_print_detailed_name(action.c_str(), target));
                g_variant_unref(target);
                detailed = name.get();
            } else {
                // `detailed` stays empty on this path, so the item keeps its accelerator attribute
                // but no binding is recorded for it.
                g_menu_item_set_detailed_action(item.get(), (std::string("app.") + k_disabled_action).c_str());
            }
        } else {
            const auto& standard = std::get<StandardItem>(entry);
            text = standard.text;
            accelerator = standard.accelerator;
            item.reset(g_menu_item_new(gtk_mnemonic(text).c_str(), nullptr));
            // A disabled submenu overrides its entries: every standard item in it gets the
            // disabled action.
            std::string action =
                std::string("app.") + (enabled ? standard_action_name(standard.action) : k_disabled_action);
            g_menu_item_set_detailed_action(item.get(), action.c_str());
            if (enabled) detailed = action;
        }
        // Runs for disabled entries too, so a malformed accelerator fails the build even where it
        // would not be bound.
        const std::string gtk_accel = ORVANE_TRY(gtk_accelerator(accelerator));
        if (!gtk_accel.empty()) {
            g_menu_item_set_attribute(item.get(), "accel", "s", gtk_accel.c_str());
            if (!detailed.empty()) accelerators.push_back({detailed, gtk_accel});
        }
        g_menu_append_item(section.get(), item.get());
    }
    flush();
    return {};
}

}  // namespace

const char* standard_action_name(StandardAction action)
{
    switch (action) {
    case StandardAction::About: return "about";
    case StandardAction::Quit: return "quit";
    case StandardAction::CloseWindow: return "close-window";
    case StandardAction::Undo: return "undo";
    case StandardAction::Redo: return "redo";
    case StandardAction::Cut: return "cut";
    case StandardAction::Copy: return "copy";
    case StandardAction::Paste: return "paste";
    case StandardAction::SelectAll: return "select-all";
    case StandardAction::ToggleFullScreen: return "toggle-fullscreen";
    case StandardAction::Minimize: return "minimize";
    case StandardAction::Zoom: return "zoom";
    // macOS's own commands: nothing on GTK does them.
    case StandardAction::Hide:
    case StandardAction::HideOthers:
    case StandardAction::ShowAll:
    case StandardAction::Services: return k_disabled_action;
    }
    // A value that matches no case also gets the disabled action.
    return k_disabled_action;
}

Result<std::string> gtk_accelerator(std::string_view accelerator)
{
    auto parsed = ORVANE_TRY(parse_accelerator(accelerator));
    // No key means no accelerator; callers see an empty string, not an error.
    if (parsed.key.empty()) return std::string();
    std::string result;
    for (Modifier m : parsed.modifiers) {
        switch (m) {
        case Modifier::CmdOrCtrl:
        case Modifier::Control: result += "<Control>"; break;
        case Modifier::Shift: result += "<Shift>"; break;
        case Modifier::Alt: result += "<Alt>"; break;
        case Modifier::Super: result += "<Super>"; break;
        }
    }
    // GDK's key names where they differ from the neutral ones.
    static constexpr std::pair<std::string_view, std::string_view> k_gdk_names[] = {
        {"+", "plus"}, {"Backspace", "BackSpace"}, {"Space", "space"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
    };
    std::string key = parsed.key;
    // Keys missing from the table pass through unchanged. "CmdOrCtrl+PageUp" ends up as
    // "<Control>Page_Up".
    for (const auto& [neutral, gdk] : k_gdk_names)
        if (key == neutral) key = gdk;
    result += key;
    guint keyval = 0;
    GdkModifierType mods{};
    // GTK has the last word on key names: one it cannot parse, or that yields no key value,
    // becomes a Config error quoting the caller's original string.
    if (!gtk_accelerator_parse(result.c_str(), &keyval, &mods) || keyval == 0)
        return std::unexpected(
            Error{ErrorKind::Config, "invalid menu accelerator \"" + std::string(accelerator) + "\"", 0});
    return result;
}

std::string gtk_mnemonic(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            // The second '&' is consumed with the first, so "A&&B" gives "A&B". A lone '&' at the
            // end of the text fails the bounds test and becomes '_'.
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

Result<GtkMenuBar> build_gtk_menu_bar(const MenuBar& bar)
{
    GtkMenuBar result{GObjectPtr<GMenu>(g_menu_new()), {}};
    for (const Submenu& menu : bar.menus) {
        GObjectPtr<GMenu> submenu(g_menu_new());
        // All submenus append to the same list, in menu order. On failure the partly built result
        // is discarded with this frame.
        ORVANE_TRY(fill_submenu(submenu.get(), menu.items, menu.enabled, result.accelerators));
        g_menu_append_submenu(result.model.get(), gtk_mnemonic(menu.title).c_str(), G_MENU_MODEL(submenu.get()));
    }
    return result;
}

}  // namespace orvane::shell::gtk
