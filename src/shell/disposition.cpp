#include "shell/disposition.hpp"

#include "base/ascii.hpp"

namespace orvane::shell {

bool is_attachment_disposition(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    constexpr std::string_view k_attachment = "attachment";
    if (value.size() < k_attachment.size()) return false;
    if (!ascii_iequals(value.substr(0, k_attachment.size()), k_attachment)) return false;
    if (value.size() == k_attachment.size()) return true;
    const char next = value[k_attachment.size()];
    return next == ';' || next == ' ' || next == '\t';
}

}  // namespace orvane::shell
