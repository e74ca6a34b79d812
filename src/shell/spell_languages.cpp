/*
 * Cuts and validates locale names as plain text, without asking which dictionaries are installed.
 * Each one goes through dictionary_name, which answers with an empty string for anything unusable,
 * and the rest are gathered in order.
 */
#include "shell/spell_languages.hpp"

#include <algorithm>

namespace orvane::shell {
namespace {

bool is_lower_letters(std::string_view text, std::size_t min, std::size_t max)
{
    return text.size() >= min && text.size() <= max &&
           std::ranges::all_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_upper_letters(std::string_view text)
{
    return text.size() == 2 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "ll" or "ll_CC" (a two- or three-letter language, a two-letter country), else empty.
std::string dictionary_name(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    auto underscore = locale.find('_');
    std::string_view language = locale.substr(0, underscore);
    if (!is_lower_letters(language, 2, 3)) return {};
    // Returning here keeps npos from the next step, where npos + 1 wraps to 0 and the whole text
    // would be taken for the country.
    if (underscore == std::string_view::npos) return std::string(language);
    std::string_view country = locale.substr(underscore + 1);
    if (!is_upper_letters(country)) return {};
    return std::string(locale);
}

}  // namespace

std::vector<std::string> spell_checking_languages(std::span<const std::string> locale_names)
{
    std::vector<std::string> languages;
    for (const std::string& locale : locale_names) {
        std::string name = dictionary_name(locale);
        // {"sk_SK.UTF-8", "C", "sk_SK"} gives {"sk_SK"}: "C" comes back empty and the third name
        // repeats the first.
        if (!name.empty() && std::ranges::find(languages, name) == languages.end())
            languages.push_back(std::move(name));
    }
    if (languages.empty()) languages.emplace_back("en_US");
    return languages;
}

}  // namespace orvane::shell
