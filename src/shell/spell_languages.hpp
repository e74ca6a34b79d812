#pragma once
// The languages to check spelling in, from the user's locale settings. Toolkit-free.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// The language names of the user's locale, most preferred first, as the C library's locale variables
// give them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG: for example "sk_SK.UTF-8", "de_AT@euro", "en"), turned
// into the "ll" or "ll_CC" form that spelling dictionaries are named by: encoding and modifier dropped,
// "C" and "POSIX" skipped, each name once, in the order given. When nothing is left the answer is
// {"en_US"}, so spelling is checked in some language rather than in none. Pure; any thread.
std::vector<std::string> spell_checking_languages(std::span<const std::string> locale_names);

}  // namespace orvane::shell
