#include "shell/key_routing.hpp"

#include <algorithm>
#include <variant>

namespace orvane::shell {
namespace {

bool page_must_never_keep(StandardAction action)
{
    switch (action) {
    case StandardAction::Quit:
    case StandardAction::CloseWindow:
    case StandardAction::Hide:
    case StandardAction::Minimize: return true;
    default: return false;
    }
}

void add_key(std::vector<MacKeyEquivalent>& keys, const std::string& accelerator)
{
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return;
    MacKeyEquivalent key = mac_key_equivalent(*parsed);
    if (!key.key.empty()) keys.push_back(std::move(key));
}

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool same_key(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

}  // namespace

std::vector<MacKeyEquivalent> menu_first_keys(const MenuBar& bar)
{
    std::vector<MacKeyEquivalent> keys;
    for (const Submenu& menu : bar.menus) {
        for (const MenuEntry& entry : menu.items) {
            if (const auto* item = std::get_if<MenuItem>(&entry))
                add_key(keys, item->accelerator);
            else if (const auto* standard = std::get_if<StandardItem>(&entry);
                     standard != nullptr && page_must_never_keep(standard->action))
                add_key(keys, standard->accelerator);
        }
    }
    return keys;
}

bool menu_takes_first(std::span<const MacKeyEquivalent> keys, const MacKeyEquivalent& press)
{
    if ((press.flags & MacKeyEquivalent::Command) == 0 || press.key.empty()) return false;
    return std::any_of(keys.begin(), keys.end(), [&](const MacKeyEquivalent& key) {
        return key.flags == press.flags && same_key(key.key, press.key);
    });
}

}  // namespace orvane::shell
