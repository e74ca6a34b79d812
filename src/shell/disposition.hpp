#pragma once
// Whether a response is meant to be saved rather than shown. Pure; any thread.

#include <string_view>

namespace orvane::shell {

// Content-Disposition says "attachment" (ASCII case-insensitive, leading blanks and parameters ignored).
bool is_attachment_disposition(std::string_view content_disposition);

}  // namespace orvane::shell
