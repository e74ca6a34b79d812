#include "shell/accelerator.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/ascii.hpp"

namespace orvane::shell {
namespace {

Error bad_accelerator(std::string_view text)
{
    return Error{ErrorKind::Config, "invalid menu accelerator \"" + std::string(text) + "\"", 0};
}

std::optional<Modifier> modifier_named(std::string_view name)
{
    const std::string m = ascii_lowercase(name);
    if (m == "cmdorctrl" || m == "commandorcontrol") return Modifier::CmdOrCtrl;
    if (m == "ctrl" || m == "control") return Modifier::Control;
    if (m == "shift") return Modifier::Shift;
    if (m == "alt" || m == "option") return Modifier::Alt;
    if (m == "super" || m == "meta" || m == "cmd" || m == "command") return Modifier::Super;
    return std::nullopt;
}

struct NamedKey {
    std::string_view name;   // canonical spelling
    std::string_view alias;  // another accepted spelling, or empty
    char16_t mac;            // AppKit's character for it (NSEvent function-key constants)
};

// AppKit's characters: NSUpArrowFunctionKey = 0xF700 ... NSF1FunctionKey = 0xF704, NSDeleteFunctionKey
// (forward delete) = 0xF728, and the ASCII control characters for the rest.
constexpr std::array<NamedKey, 15> k_named_keys{{
    {"Delete", "Del", 0xF728},
    {"Backspace", "", 0x0008},
    {"Tab", "", 0x0009},
    {"Space", "", 0x0020},
    {"Return", "Enter", 0x000D},
    {"Escape", "Esc", 0x001B},
    {"Up", "", 0xF700},
    {"Down", "", 0xF701},
    {"Left", "", 0xF702},
    {"Right", "", 0xF703},
    {"Home", "", 0xF729},
    {"End", "", 0xF72B},
    {"PageUp", "", 0xF72C},
    {"PageDown", "", 0xF72D},
    {"Insert", "", 0xF727},
}};

// 1..24 for "F1".."F24", else 0.
int function_key_number(std::string_view key)
{
    if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return 0;
    int n = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    if (key[1] == '0') return 0;
    return n >= 1 && n <= 24 ? n : 0;
}

std::optional<std::string> canonical_key(std::string_view key)
{
    if (key.size() == 1) {
        const auto c = static_cast<unsigned char>(key[0]);
        if (c > 0x20 && c < 0x7F) return std::string(1, ascii_lower(key[0]));
        return std::nullopt;
    }
    if (const int n = function_key_number(key); n != 0) return "F" + std::to_string(n);
    const std::string wanted = ascii_lowercase(key);
    for (const NamedKey& named : k_named_keys)
        if (wanted == ascii_lowercase(named.name) || (!named.alias.empty() && wanted == ascii_lowercase(named.alias)))
            return std::string(named.name);
    if (wanted == "plus") return std::string("+");
    return std::nullopt;
}

}  // namespace

bool Accelerator::has(Modifier m) const { return std::ranges::find(modifiers, m) != modifiers.end(); }

Result<Accelerator> parse_accelerator(std::string_view text)
{
    if (text.empty()) return Accelerator{};
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0;;) {
        const auto plus = text.find('+', begin);
        // A "+" right after a separator at the very end is the plus key itself ("Ctrl++").
        if (plus == begin && plus + 1 == text.size() && !parts.empty()) {
            parts.push_back("+");
            break;
        }
        parts.push_back(text.substr(begin, plus == std::string_view::npos ? plus : plus - begin));
        if (plus == std::string_view::npos) break;
        begin = plus + 1;
    }
    Accelerator result;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto modifier = modifier_named(parts[i]);
        if (!modifier || result.has(*modifier)) return std::unexpected(bad_accelerator(text));
        result.modifiers.push_back(*modifier);
    }
    auto key = canonical_key(parts.back());
    if (!key) return std::unexpected(bad_accelerator(text));
    result.key = std::move(*key);
    return result;
}

std::string strip_mnemonic(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

MacKeyEquivalent mac_key_equivalent(const Accelerator& accelerator)
{
    MacKeyEquivalent result;
    if (accelerator.key.empty()) return result;
    for (Modifier m : accelerator.modifiers) {
        switch (m) {
        case Modifier::CmdOrCtrl:
        case Modifier::Super: result.flags |= MacKeyEquivalent::Command; break;
        case Modifier::Control: result.flags |= MacKeyEquivalent::Control; break;
        case Modifier::Shift: result.flags |= MacKeyEquivalent::Shift; break;
        case Modifier::Alt: result.flags |= MacKeyEquivalent::Option; break;
        }
    }
    if (accelerator.key.size() == 1) {
        result.key = std::u16string(1, static_cast<char16_t>(accelerator.key[0]));
    } else if (const int n = function_key_number(accelerator.key); n != 0) {
        result.key = std::u16string(1, static_cast<char16_t>(0xF704 + n - 1));  // NSF1FunctionKey + n - 1
    } else {
        for (const NamedKey& named : k_named_keys)
            if (accelerator.key == named.name) result.key = std::u16string(1, named.mac);
    }
    return result;
}

}  // namespace orvane::shell
