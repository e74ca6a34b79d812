#pragma once
// The page's JavaScript panels (alert, confirm, prompt) and its file inputs, for a backend that shows them
// itself (AppKit: WebKit shows nothing unless the UI delegate does): which buttons a panel has, what the
// page's script gets back, and what the open panel lets the user pick. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

enum class PagePanel { Alert, Confirm, Prompt };

// The buttons, first the default one: "OK", and "Cancel" for a confirm or a prompt.
std::vector<std::string_view> page_panel_buttons(PagePanel kind);

// What the script gets back: confirm() true only for OK; prompt() the text typed when OK was chosen, null
// (nullopt) otherwise; alert() nothing (accepted is true for OK).
struct PanelReply {
    bool accepted = false;
    std::optional<std::string> text;
};
// `first_button`: the user chose the default button (OK). `typed`: the prompt's text field, when it has one.
// A panel that ends without a choice (the window closed) is not the first button.
PanelReply page_panel_reply(PagePanel kind, bool first_button, std::optional<std::string> typed);

// What a file input lets the open panel choose: a folder input (webkitdirectory) only folders, any other
// only files; several only where the input takes several.
struct OpenPanelChoice {
    bool files = true;
    bool folders = false;
    bool multiple = false;
    friend bool operator==(const OpenPanelChoice&, const OpenPanelChoice&) = default;
};
OpenPanelChoice open_panel_choice(bool multiple, bool directories);

}  // namespace orvane::shell
