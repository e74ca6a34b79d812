// Request paths and policies from outside: the resolver must answer only exact table keys, and the
// policy builder must change nothing but the one insertion it promises.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (data[0] & 1) {
        auto response = orvane::assets::resolve_asset(input, "script-src 'self'");
        if (response) {
            std::string_view path = input.substr(0, input.find_first_of("?#"));
            bool is_key = false;
            for (const auto& file : orvane::assets::embedded_files())
                if (file.key == path && file.size == response->body.size()) is_key = true;
            if (!is_key) std::abort();
        }
    } else {
        constexpr std::string_view hash = "'sha256-AAAA'";
        const std::string_view hashes[] = {hash};
        std::string csp = orvane::assets::build_content_security_policy(input, hashes);
        if (csp != input) {
            // Exactly one " <hash>" inserted, and the rest byte for byte the input.
            std::string inserted = " " + std::string(hash);
            if (csp.size() != input.size() + inserted.size()) std::abort();
            std::size_t prefix = 0, suffix = 0;
            while (prefix < input.size() && csp[prefix] == input[prefix]) ++prefix;
            while (suffix < input.size() && csp[csp.size() - 1 - suffix] == input[input.size() - 1 - suffix]) ++suffix;
            bool found = false;
            for (std::size_t at = input.size() - suffix; at <= prefix && !found; ++at)
                found = csp.compare(at, inserted.size(), inserted) == 0;
            if (!found) std::abort();
        }
    }
    return 0;
}
