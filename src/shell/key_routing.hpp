#pragma once
// Which Command-key presses the main menu takes before the page. AppKit hands a key equivalent to the key
// window's views first, and WKWebView gives it to the page, which may keep it; an enabled menu item that
// takes the key first keeps it from the page instead. The menu is offered first only the application's
// own key equivalents and those of the standard items a page must never keep (Quit, Close Window, Hide,
// Minimize); every other press goes to the page first, so that an editor in the page handles its own
// Command-Z, -X, -C, -V or -A, and WKWebView hands what the page leaves to the menu. Pure; any thread.

#include <span>
#include <vector>

#include "shell/accelerator.hpp"
#include "shell/menu.hpp"

namespace orvane::shell {

// The key equivalents of `bar` the menu takes first: every application item's (MenuItem) and those of the
// Quit, CloseWindow, Hide and Minimize items, in menu order. An accelerator that does not parse gives none
// (the menu bar refuses it when it is installed).
std::vector<MacKeyEquivalent> menu_first_keys(const MenuBar& bar);

// Whether `press` (the key as AppKit reports it without modifiers but Shift, and the Command, Control,
// Option and Shift flags held) is one of `keys`: the same flags, and the same key, letters compared without
// case (Shift-Command-Z reports "Z"). A press without Command is never one.
bool menu_takes_first(std::span<const MacKeyEquivalent> keys, const MacKeyEquivalent& press);

}  // namespace orvane::shell
