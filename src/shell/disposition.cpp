#include "shell/disposition.hpp"

namespace orvane::shell {

bool is_attachment_disposition(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    constexpr std::string_view k_attachment = "attachment";
    if (value.size() < k_attachment.size()) return false;
    for (std::size_t i = 0; i < k_attachment.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != k_attachment[i]) return false;
    }
    if (value.size() == k_attachment.size()) return true;
    const char next = value[k_attachment.size()];
    return next == ';' || next == ' ' || next == '\t';
}

}  // namespace orvane::shell
