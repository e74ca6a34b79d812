#include "shell/gtk/menu_model.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace orvane::shell::gtk {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Error bad_accelerator(std::string_view accelerator)
{
    return Error{ErrorKind::Config, "invalid menu accelerator \"" + std::string(accelerator) + "\"", 0};
}

// Adds the menu entries in `items` to `submenu`, one section per run between separators.
Status fill_submenu(GMenu* submenu, const std::vector<MenuEntry>& items, bool enabled,
                    std::vector<AcceleratorBinding>& accelerators)
{
    GObjectPtr<GMenu> section(g_menu_new());
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section.get()));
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
                GVariant* target = g_variant_ref_sink(g_variant_new_string(custom->id.c_str()));
                g_menu_item_set_action_and_target_value(item.get(), action.c_str(), target);
                GCharPtr name(g_action_print_detailed_name(action.c_str(), target));
                g_variant_unref(target);
                detailed = name.get();
            } else {
                g_menu_item_set_detailed_action(item.get(), (std::string("app.") + k_disabled_action).c_str());
            }
        } else {
            const auto& standard = std::get<StandardItem>(entry);
            text = standard.text;
            accelerator = standard.accelerator;
            item.reset(g_menu_item_new(gtk_mnemonic(text).c_str(), nullptr));
            std::string action = std::string("app.") + (enabled ? standard_action_name(standard.action) : k_disabled_action);
            g_menu_item_set_detailed_action(item.get(), action.c_str());
            if (enabled) detailed = action;
        }
        auto gtk_accel = gtk_accelerator(accelerator);
        if (!gtk_accel) return std::unexpected(gtk_accel.error());
        if (!gtk_accel->empty()) {
            g_menu_item_set_attribute(item.get(), "accel", "s", gtk_accel->c_str());
            if (!detailed.empty()) accelerators.push_back({detailed, *gtk_accel});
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
    }
    return k_disabled_action;
}

Result<std::string> gtk_accelerator(std::string_view accelerator)
{
    if (accelerator.empty()) return std::string();
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0;;) {
        auto plus = accelerator.find('+', begin);
        // A trailing "+" after a separator is the key "Plus" written literally ("Ctrl++").
        if (plus == begin && plus + 1 == accelerator.size() && !parts.empty()) {
            parts.push_back("plus");
            break;
        }
        parts.push_back(accelerator.substr(begin, plus == std::string_view::npos ? plus : plus - begin));
        if (plus == std::string_view::npos) break;
        begin = plus + 1;
    }
    std::string modifiers;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            modifiers += "<Control>";
        else if (m == "shift")
            modifiers += "<Shift>";
        else if (m == "alt" || m == "option")
            modifiers += "<Alt>";
        else if (m == "super" || m == "meta")
            modifiers += "<Super>";
        else
            return std::unexpected(bad_accelerator(accelerator));
    }
    std::string_view key = parts.back();
    if (key.empty()) return std::unexpected(bad_accelerator(accelerator));
    std::string key_name = key.size() == 1 ? lower(key) : std::string(key);
    std::string result = modifiers + key_name;
    guint keyval = 0;
    GdkModifierType mods{};
    if (!gtk_accelerator_parse(result.c_str(), &keyval, &mods) || keyval == 0)
        return std::unexpected(bad_accelerator(accelerator));
    return result;
}

std::string gtk_mnemonic(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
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
        if (auto filled = fill_submenu(submenu.get(), menu.items, menu.enabled, result.accelerators); !filled)
            return std::unexpected(filled.error());
        g_menu_append_submenu(result.model.get(), gtk_mnemonic(menu.title).c_str(), G_MENU_MODEL(submenu.get()));
    }
    return result;
}

}  // namespace orvane::shell::gtk
