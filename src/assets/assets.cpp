#include "assets/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "base/ascii.hpp"

namespace orvane::assets {
namespace {

constexpr std::string_view k_html_type = "text/html";
constexpr std::string_view k_whitespace = " \t\r\n\f";

std::string_view directive_name(std::string_view directive)
{
    directive = trim_ascii_whitespace(directive);
    return directive.substr(0, directive.find_first_of(k_whitespace));
}

}  // namespace

Result<std::string> decompress(const EmbeddedFile& file)
{
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return fail(ErrorKind::Other, "the embedded file \"" + std::string(file.key) + "\" is corrupt");
    return out;
}

std::string build_content_security_policy(std::string_view configured_csp,
                                          std::span<const std::string_view> hash_sources)
{
    std::size_t begin = 0;
    while (begin <= configured_csp.size()) {
        std::size_t end = configured_csp.find(';', begin);
        if (end == std::string_view::npos) end = configured_csp.size();
        std::string_view directive = configured_csp.substr(begin, end - begin);
        if (ascii_iequals(directive_name(directive), "script-src")) {
            // Insert right after the directive's last source, before any trailing blanks or ";".
            std::size_t insert_at = begin + directive.find_last_not_of(k_whitespace) + 1;
            std::string csp(configured_csp.substr(0, insert_at));
            for (auto source : hash_sources) {
                csp += ' ';
                csp += source;
            }
            csp += configured_csp.substr(insert_at);
            return csp;
        }
        begin = end + 1;
    }
    return std::string(configured_csp);
}

std::optional<AssetResponse> resolve_asset(std::string_view request_path, std::string_view configured_csp)
{
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    auto files = embedded_files();
    auto it = std::ranges::find(files, request_path, &EmbeddedFile::key);
    if (it == files.end()) return std::nullopt;

    auto body = decompress(*it);
    if (!body) return std::nullopt;

    AssetResponse response{std::move(*body), std::string(it->content_type), {}};
    if (it->content_type.starts_with(k_html_type)) {
        std::vector<std::string_view> sources(script_digests().begin(), script_digests().end());
        sources.insert(sources.end(), it->inline_script_digests.begin(), it->inline_script_digests.end());
        response.headers.emplace_back("Content-Security-Policy",
                                      build_content_security_policy(configured_csp, sources));
    }
    return response;
}

}  // namespace orvane::assets
