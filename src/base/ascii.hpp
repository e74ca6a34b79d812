#pragma once
// ASCII-only case and blank handling for protocol text (headers, schemes, hosts, settings files): these
// must not follow the C locale, which could fold bytes of UTF-8 text or know other blanks.

#include <string>
#include <string_view>

namespace orvane {

// TAB, LF, FF, CR and SPACE: the blanks of the URL, HTTP and settings grammars we read.
constexpr bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr std::string_view trim_ascii_whitespace(std::string_view s)
{
    while (!s.empty() && is_ascii_whitespace(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_whitespace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace orvane
