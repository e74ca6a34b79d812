#pragma once
// The start page's files, embedded at build time, and the resolver the window shell serves them with.
// Nothing here reads the disk: the table is compiled into the program, Brotli-compressed, together with
// the SHA-256 digests of its scripts, which the content-security policy of each HTML page names.
// Every function is pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace orvane::assets {

// One file of the start page as stored in the program.
struct EmbeddedFile {
    std::string_view key;                      // path under the asset origin with a leading "/", e.g. "/index.html"
    std::string_view content_type;             // media type; text types carry "; charset=utf-8"
    std::span<const std::uint8_t> compressed;  // Brotli (RFC 7932)
    std::size_t size;                          // bytes when decompressed
    // HTML files only: "'sha256-<base64>'" of each inline script of this page (none in this build).
    std::span<const std::string_view> inline_script_digests;
};

// The table, in key order.
std::span<const EmbeddedFile> embedded_files();

// "'sha256-<base64>'" of every embedded script file; they apply to every HTML page.
std::span<const std::string_view> script_digests();

// The file's original bytes. Fails (ErrorKind::Other) only if the stored data is corrupt.
Result<std::string> decompress(const EmbeddedFile& file);

// The configured policy with `hash_sources` appended, in order, to the sources of its first "script-src"
// directive (directive names compare case-insensitively). Every other byte of the policy stays as it was.
// A policy without "script-src" is returned unchanged: its scripts fall back to "default-src", and adding
// a "script-src" made only of hashes would narrow what the configuration allows.
std::string build_content_security_policy(std::string_view configured_csp,
                                          std::span<const std::string_view> hash_sources);

struct AssetResponse {
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request for `request_path` (the URL's path as the web view gives it; a query or
// fragment, if one is still attached, is ignored). Only the exact keys of the table are served: no
// percent-decoding, no dot-segment or slash folding, no case folding, so "..", "%2e%2e", "%2f", "//",
// "\" and "" are not found (nullopt). HTML answers carry a "Content-Security-Policy" header built from
// `configured_csp` with the script digests (build_content_security_policy); other files carry no header.
// Stored data that fails to decompress (a broken build) is answered as not found, never as a short body.
std::optional<AssetResponse> resolve_asset(std::string_view request_path, std::string_view configured_csp);

inline constexpr std::size_t k_window_icon_side = 32;
inline constexpr std::size_t k_window_icon_bytes = k_window_icon_side * k_window_icon_side * 4;

// The default window icon: 32 x 32 pixels, RGBA, 8 bits a channel, rows top to bottom, not premultiplied;
// the pixels of icons/32x32.png.
std::span<const std::uint8_t, k_window_icon_bytes> default_window_icon();

// The bytes of icons/32x32.png, for toolkits that take an encoded image.
std::span<const std::uint8_t> default_window_icon_png();

}  // namespace orvane::assets
