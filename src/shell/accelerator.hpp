#pragma once
// The toolkit-neutral accelerator and mnemonic grammar of menu texts (see MenuItem in shell/menu.hpp),
// read once here, so that every backend accepts and refuses the same texts and only spells the result in
// its toolkit's terms. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::shell {

enum class Modifier {
    CmdOrCtrl,  // Command on macOS, Control elsewhere
    Control,
    Shift,
    Alt,    // Option on macOS
    Super,  // Command on macOS, the logo key elsewhere
};

// A parsed accelerator. `key` is one lower-case character (a letter, digit or punctuation, "+" included)
// or one of the named keys: "F1".."F24", "Delete", "Backspace", "Tab", "Space", "Return", "Escape", "Up",
// "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "Insert". Modifiers keep the order they
// were written in, each at most once.
struct Accelerator {
    std::vector<Modifier> modifiers;
    std::string key;

    bool has(Modifier m) const;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// "Shift+CmdOrCtrl+Z" -> {Shift, CmdOrCtrl} + "z". Modifier and key names are case-insensitive; "Ctrl++"
// is Control and the plus key. An empty text gives an empty key (no accelerator). Failure (ErrorKind::Config):
// an unknown modifier or key, a repeated modifier, a missing key.
Result<Accelerator> parse_accelerator(std::string_view text);

// The menu text without its mnemonic marks: "&" goes, "&&" becomes "&" ("C&lose" -> "Close").
std::string strip_mnemonic(std::string_view text);

// An accelerator as AppKit's NSMenuItem takes it: the key equivalent (a character, or one of AppKit's
// function-key characters) and the modifier mask, kept here as toolkit-free flags.
struct MacKeyEquivalent {
    enum Flag : std::uint32_t { Command = 1, Control = 2, Shift = 4, Option = 8 };
    std::u16string key;  // empty: no key equivalent
    std::uint32_t flags = 0;
    friend bool operator==(const MacKeyEquivalent&, const MacKeyEquivalent&) = default;
};
MacKeyEquivalent mac_key_equivalent(const Accelerator& accelerator);

}  // namespace orvane::shell
