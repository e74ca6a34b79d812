#include "shell/spell_languages.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

struct Case {
    std::vector<std::string> locale_names;
    std::vector<std::string> expected;
};

TEST(SpellLanguages, DictionaryNamesFromTheLocaleInOrder)
{
    const Case cases[] = {
        // What GLib lists for LANG=sk_SK.UTF-8.
        {{"sk_SK.UTF-8", "sk_SK", "sk.UTF-8", "sk", "C"}, {"sk_SK", "sk"}},
        // LANGUAGE=de_AT:en with a modifier in LANG.
        {{"de_AT", "de", "en", "de_AT@euro", "C"}, {"de_AT", "de", "en"}},
        {{"fil_PH.UTF-8"}, {"fil_PH"}},
        {{"C.UTF-8", "C"}, {"en_US"}},
        {{"POSIX"}, {"en_US"}},
        {{}, {"en_US"}},
        // Nothing that could be read as a path or an odd dictionary name gets through.
        {{"../x", "sk_sk", "SK_SK", "s", "english", "en_USA", "pt_BR"}, {"pt_BR"}},
    };
    for (const Case& c : cases) {
        std::string given;
        for (const auto& name : c.locale_names) given += name + " ";
        EXPECT_EQ(spell_checking_languages(c.locale_names), c.expected) << given;
    }
}

}  // namespace
}  // namespace orvane::shell
