#include "shell/page_panels.hpp"

#include <utility>

namespace orvane::shell {

std::vector<std::string_view> page_panel_buttons(PagePanel kind)
{
    if (kind == PagePanel::Alert) return {"OK"};
    return {"OK", "Cancel"};
}

PanelReply page_panel_reply(PagePanel kind, bool first_button, std::optional<std::string> typed)
{
    PanelReply reply;
    reply.accepted = first_button;
    if (kind == PagePanel::Prompt && first_button) reply.text = std::move(typed).value_or(std::string());
    return reply;
}

OpenPanelChoice open_panel_choice(bool multiple, bool directories)
{
    return OpenPanelChoice{.files = !directories, .folders = directories, .multiple = multiple};
}

}  // namespace orvane::shell
