#pragma once
// Download of the update archive named by an update offer, followed by its signature verification. The
// archive is held in memory only; nothing is written to disk here, and bytes that fail verification are
// dropped before the call returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "update/check/update_offer.hpp"

namespace orvane::update {

// Well above any real release; a server that sends more (or announces more) is refused, so that it cannot
// exhaust the application's memory.
inline constexpr std::size_t k_max_update_archive_bytes = std::size_t{1} << 30;

struct DownloadOptions {
    std::size_t max_archive_bytes = k_max_update_archive_bytes;  // tests lower it
};

// Called for every received body chunk with its length and the total from Content-Length (when valid).
using OnDownloadChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
// Called once, after the last chunk and before verification.
using OnDownloaded = std::function<void()>;

// The total a Content-Length value gives: only when every byte is visible ASCII or TAB and the whole value
// is an unsigned decimal number that fits 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// GETs offer.download_url with "Accept: application/octet-stream" through an HTTP client configured as
// for the check (the offer's transport), collects the body
// and verifies it with offer.signature, offer.public_key, offer.version and the signed-version switch.
// Blocks the calling thread (run it on a worker); callbacks run on that thread.
// Failures: the HTTP client's error (no response, or a body cut off);
// "`Download request failed with status: <code> <reason>`" for a non-2xx final status;
// "The update archive is larger than the limit of <n> bytes" (ErrorKind::Http) when Content-Length or the
// body exceeds options.max_archive_bytes; a verification failure (see verify.hpp); ErrorKind::Stopped when
// a stop requested through `stop` aborted the transfer.
Result<std::vector<std::byte>> download_update(const UpdateOffer& offer, const OnDownloadChunk& on_chunk,
                                               const OnDownloaded& on_downloaded, const DownloadOptions& options = {},
                                               StopToken stop = {});

}  // namespace orvane::update
