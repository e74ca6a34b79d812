// Fuzzes the manifest reader with arbitrary bytes as an update endpoint could send them: JSON parsing
// (duplicates, depth), member checks, version, date and URL parsing, and writing the result back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/check/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = orvane::update::read_manifest_text(text);
    if (manifest) {
        // What the check does with an accepted manifest must hold for any of them.
        auto canonical = manifest->version.to_string();
        auto again = orvane::SemVer::parse(canonical);
        if (!again || *again != manifest->version) __builtin_trap();
        if (manifest->pub_date) {
            auto date = orvane::update::parse_rfc3339(manifest->pub_date->to_string());
            if (!date || date->to_sys_seconds() != manifest->pub_date->to_sys_seconds() ||
                date->nanosecond != manifest->pub_date->nanosecond)
                __builtin_trap();
        }
        if (!manifest->platforms && (!manifest->url || !manifest->signature)) __builtin_trap();
        (void)manifest->raw.dump();
    }
    return 0;
}
