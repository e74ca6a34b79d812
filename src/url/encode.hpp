/*
 * Decides which bytes of a URL part must be escaped and writes those as %XX. The table holds one
 * bit mask per byte, so a single lookup answers for any set, and the append functions build on it,
 * the string overload going byte by byte. A '%' is in no set, so escapes already present in the
 * text pass through unchanged.
 */
#pragma once
// Percent-encode sets of the URL Standard as one byte-indexed table. Internal to the URL type.
// Bytes >= 0x80 (every byte of a non-ASCII code point's UTF-8 form) belong to every set.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace orvane::url::detail {

enum EncodeSet : std::uint8_t {
    k_c0_control = 1 << 0,
    k_fragment = 1 << 1,
    k_query = 1 << 2,
    k_special_query = 1 << 3,
    k_path = 1 << 4,
    k_userinfo = 1 << 5,
};

// Built at compile time. The sets overlap without nesting: '`' is in k_fragment but not in
// k_query, '#' the other way round.
inline constexpr std::array<std::uint8_t, 256> k_encode_table = [] {
    std::array<std::uint8_t, 256> t{};
    auto add = [&](std::uint8_t set, std::string_view chars) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= set;
    };
    const std::uint8_t all = k_c0_control | k_fragment | k_query | k_special_query | k_path | k_userinfo;
    for (int c = 0; c < 0x20; ++c) t[c] = all;
    for (int c = 0x7f; c < 0x100; ++c) t[c] = all;
    add(k_fragment, " \"<>`");
    add(k_query | k_special_query | k_path | k_userinfo, " \"#<>");
    add(k_special_query, "'");
    add(k_path | k_userinfo, "?^`{}");
    add(k_userinfo, "/:;=@[\\]|");
    return t;
}();

inline bool in_encode_set(unsigned char c, EncodeSet set) { return (k_encode_table[c] & set) != 0; }

inline void append_percent_encoded(std::string& out, unsigned char c)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    out += '%';
    // The upper four bits come first: 0xe9 becomes %E9.
    out += k_hex[c >> 4];
    out += k_hex[c & 0xf];
}

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set)
{
    if (in_encode_set(c, set))
        append_percent_encoded(out, c);
    else
        out += static_cast<char>(c);
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet set)
{
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Setting bit 0x20 folds upper case onto lower; a negative `c` such as -1 stays negative and is
// refused.
inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
using orvane::ascii_lower;

}  // namespace orvane::url::detail
