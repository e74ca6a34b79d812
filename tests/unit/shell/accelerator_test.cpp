#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace orvane::shell {
namespace {

using M = Modifier;
using K = MacKeyEquivalent;

TEST(Accelerator, ParsesModifiersInOrderAndOneKey)
{
    struct Case {
        std::string_view text;
        std::optional<Accelerator> parsed;  // nullopt: refused
    };
    const Case cases[] = {
        {"", Accelerator{}},
        {"CmdOrCtrl+1", Accelerator{{M::CmdOrCtrl}, "1"}},
        {"commandorcontrol+Q", Accelerator{{M::CmdOrCtrl}, "q"}},
        {"Shift+CmdOrCtrl+Z", Accelerator{{M::Shift, M::CmdOrCtrl}, "z"}},
        {"Ctrl+Alt+Delete", Accelerator{{M::Control, M::Alt}, "Delete"}},
        {"Option+Cmd+h", Accelerator{{M::Alt, M::Super}, "h"}},
        {"F11", Accelerator{{}, "F11"}},
        {"f24", Accelerator{{}, "F24"}},
        {"CmdOrCtrl++", Accelerator{{M::CmdOrCtrl}, "+"}},
        {"CmdOrCtrl+Plus", Accelerator{{M::CmdOrCtrl}, "+"}},
        {"Ctrl+pageup", Accelerator{{M::Control}, "PageUp"}},
        {"Esc", Accelerator{{}, "Escape"}},
        {"Enter", Accelerator{{}, "Return"}},
        {"Ctrl+,", Accelerator{{M::Control}, ","}},
        // refused
        {"Hyper+1", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"+", std::nullopt},
        {"CmdOrCtrl+NoSuchKey", std::nullopt},
        {"Ctrl+Control+1", std::nullopt},  // the same modifier twice
        {"F0", std::nullopt},
        {"F25", std::nullopt},
        {"F011", std::nullopt},
        {"Ctrl+ ", std::nullopt},
        {"Ctrl+\xC3\xA1", std::nullopt},  // not one ASCII character
        {"1+Ctrl", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        if (c.parsed) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
            EXPECT_EQ(parsed->modifiers, c.parsed->modifiers) << c.text;
            EXPECT_EQ(parsed->key, c.parsed->key) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text << " gave key " << parsed->key;
            EXPECT_EQ(parsed.error().kind, ErrorKind::Config) << c.text;
        }
    }
}

TEST(Accelerator, MacKeyEquivalents)
{
    struct Case {
        std::string_view text;
        MacKeyEquivalent mac;
    };
    const Case cases[] = {
        {"", {u"", 0}},
        {"CmdOrCtrl+1", {u"1", K::Command}},
        {"Super+2", {u"2", K::Command}},
        {"Shift+CmdOrCtrl+Z", {u"z", K::Shift | K::Command}},
        {"Alt+CmdOrCtrl+H", {u"h", K::Option | K::Command}},
        {"Ctrl+CmdOrCtrl+F", {u"f", K::Control | K::Command}},
        {"F1", {u"\uF704", 0}},
        {"F11", {u"\uF70E", 0}},
        {"F24", {u"\uF71B", 0}},
        {"CmdOrCtrl+Delete", {u"\uF728", K::Command}},
        {"Backspace", {u"\u0008", 0}},
        {"Return", {u"\u000D", 0}},
        {"Escape", {u"\u001B", 0}},
        {"Left", {u"\uF702", 0}},
        {"PageDown", {u"\uF72D", 0}},
        {"CmdOrCtrl++", {u"+", K::Command}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text;
        const MacKeyEquivalent mac = mac_key_equivalent(*parsed);
        EXPECT_TRUE(mac == c.mac) << c.text << ": flags " << mac.flags << ", key of " << mac.key.size()
                                  << " units, first " << (mac.key.empty() ? 0 : int(mac.key[0]));
    }
}

TEST(Accelerator, MnemonicMarksAreStripped)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C&lose Window", "Close Window"},
        {"Save && Quit", "Save & Quit"},
        {"&&&Copy", "&Copy"},
        {"Trailing&", "Trailing"},
        {"snake_case", "snake_case"},
        {"Klientska aplik\xC3\xA1"
         "cia / Client app",
         "Klientska aplik\xC3\xA1"
         "cia / Client app"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(strip_mnemonic(text), shown) << text;
}

}  // namespace
}  // namespace orvane::shell
