/*
 * Converts a launch into the bytes a second launch sends, and those bytes back into a launch. Both
 * directions use the same UTF-8 check with different results: the builder only drops a bad
 * directory, while the parser refuses the whole message. Arguments are not checked when sending,
 * so one with invalid bytes is refused only on the receiving side.
 */
#include "instance/launch_message.hpp"

#include <cstdint>

namespace orvane::instance {

bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return false;  // continuation byte or 0xF8..0xFF as a lead
        }
        // Tested before the loop reads the following bytes, so a sequence cut off at the end is
        // refused and nothing past the buffer is read.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The minimum catches overlong forms: 0xC0 0x80 decodes to 0, below the 0x80 that two
        // bytes must reach.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

std::string build_launch_message(std::string_view working_directory, const std::vector<std::string>& arguments)
{
    std::string message;
    if (is_valid_utf8(working_directory)) message.append(working_directory);
    message.append(2, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) message.push_back('\0');
        message.append(arguments[i]);
    }
    return message;
}

std::optional<LaunchMessage> parse_launch_message(std::string_view bytes)
{
    if (!is_valid_utf8(bytes)) return std::nullopt;

    LaunchMessage result;
    std::string_view argument_text;
    // Only the first pair separates: "/a", NUL, NUL, "x", NUL, NUL, "y" gives directory "/a" and
    // arguments "x", "" and "y".
    if (const auto pair = bytes.find(std::string_view("\0\0", 2)); pair != std::string_view::npos) {
        result.working_directory.assign(bytes.substr(0, pair));
        argument_text = bytes.substr(pair + 2);
    }
    for (;;) {
        const auto nul = argument_text.find('\0');
        result.arguments.emplace_back(argument_text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        argument_text.remove_prefix(nul + 1);
    }
    return result;
}

}  // namespace orvane::instance
