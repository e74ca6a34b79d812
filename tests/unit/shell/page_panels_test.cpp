#include "shell/page_panels.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(PagePanels, ButtonsAndWhatTheScriptGetsBack)
{
    EXPECT_EQ(page_panel_buttons(PagePanel::Alert), (std::vector<std::string_view>{"OK"}));
    EXPECT_EQ(page_panel_buttons(PagePanel::Confirm), (std::vector<std::string_view>{"OK", "Cancel"}));
    EXPECT_EQ(page_panel_buttons(PagePanel::Prompt), (std::vector<std::string_view>{"OK", "Cancel"}));

    struct Case {
        const char* what;
        PagePanel kind;
        bool first_button;
        std::optional<std::string> typed;
        bool accepted;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"alert, OK", PagePanel::Alert, true, std::nullopt, true, std::nullopt},
        {"alert, window closed", PagePanel::Alert, false, std::nullopt, false, std::nullopt},
        {"confirm, OK", PagePanel::Confirm, true, std::nullopt, true, std::nullopt},
        {"confirm, Cancel", PagePanel::Confirm, false, std::nullopt, false, std::nullopt},
        {"prompt, OK", PagePanel::Prompt, true, "typed", true, "typed"},
        {"prompt, OK with nothing typed", PagePanel::Prompt, true, "", true, ""},
        {"prompt, OK without its field", PagePanel::Prompt, true, std::nullopt, true, ""},
        {"prompt, Cancel: null, not what was typed", PagePanel::Prompt, false, "typed", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const PanelReply reply = page_panel_reply(c.kind, c.first_button, c.typed);
        EXPECT_EQ(reply.accepted, c.accepted) << c.what;
        EXPECT_EQ(reply.text, c.text) << c.what;
    }
}

TEST(PagePanels, AFolderInputPicksOnlyFolders)
{
    EXPECT_EQ(open_panel_choice(false, false), (OpenPanelChoice{.files = true, .folders = false, .multiple = false}));
    EXPECT_EQ(open_panel_choice(true, false), (OpenPanelChoice{.files = true, .folders = false, .multiple = true}));
    EXPECT_EQ(open_panel_choice(false, true), (OpenPanelChoice{.files = false, .folders = true, .multiple = false}));
    EXPECT_EQ(open_panel_choice(true, true), (OpenPanelChoice{.files = false, .folders = true, .multiple = true}));
}

}  // namespace
}  // namespace orvane::shell
