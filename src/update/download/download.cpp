#include "update/download/download.hpp"

#include <algorithm>
#include <charconv>

#include "update/check/http_client.hpp"
#include "update/download/verify.hpp"
#include "url/url.hpp"

namespace orvane::update {

std::optional<std::uint64_t> parse_content_length(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x21 && u <= 0x7e))) return std::nullopt;
    }
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return n;
}

Result<std::vector<std::byte>> download_update(const UpdateOffer& offer, const OnDownloadChunk& on_chunk,
                                               const OnDownloaded& on_downloaded, const DownloadOptions& options)
{
    // The endpoint had to be https; an archive announced elsewhere would let anyone on the path choose the
    // bytes the signature check then has to be the only defence against.
    if (!offer.switches.insecure_transport) {
        auto url = url::Url::parse(offer.download_url);
        if (!url) return std::unexpected(url.error());
        if (url->scheme() != "https")
            return fail(ErrorKind::Config, "The update archive URL must use a secure protocol like `https`.");
    }

    HttpHeaders headers = offer.extra_headers;
    if (!find_header(headers, "Accept")) headers.push_back({"Accept", "application/octet-stream"});

    auto client = HttpClient::create(offer.http_client_options());
    if (!client) return std::unexpected(client.error());

    const std::size_t cap = options.max_archive_bytes;
    std::vector<std::byte> archive;
    std::optional<std::uint64_t> total;
    std::optional<Error> refusal;
    auto too_large = [cap] {
        return Error{ErrorKind::Http,
                     "The update archive is larger than the limit of " + std::to_string(cap) + " bytes"};
    };

    HttpClient::OnResponse on_response = [&](int status, std::string_view, const HttpHeaders& response_headers) {
        if (status < 200 || status > 299) {
            refusal = Error{ErrorKind::Http, "`Download request failed with status: " + std::to_string(status) +
                                                 " " + std::string(reason_phrase(status)) + "`"};
            return false;
        }
        if (const HttpHeader* length = find_header(response_headers, "Content-Length"))
            total = parse_content_length(length->value);
        if (total && *total > cap) {
            refusal = too_large();
            return false;
        }
        // An announced length is a hint, not a promise: reserve no more than a real release needs.
        if (total) archive.reserve(std::min<std::size_t>(static_cast<std::size_t>(*total), std::size_t{256} << 20));
        return true;
    };
    HttpClient::OnChunk receive = [&](std::span<const std::byte> chunk) {
        if (chunk.size() > cap - archive.size()) {
            refusal = too_large();
            return false;
        }
        archive.insert(archive.end(), chunk.begin(), chunk.end());
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
    };

    auto transfer = client->get_streaming(offer.download_url, headers, on_response, receive);
    if (!transfer) return std::unexpected(transfer.error());
    if (refusal) return std::unexpected(*refusal);
    if (transfer->end != TransferEnd::Complete)
        return fail(ErrorKind::Http, "the download was stopped before the archive was complete");

    if (on_downloaded) on_downloaded();

    auto verified = verify_update_signature(archive, offer.signature, offer.public_key, offer.version,
                                            offer.switches.require_signed_version ? SignedVersion::Required
                                                                                  : SignedVersion::Optional);
    if (!verified) return std::unexpected(verified.error());  // `archive` goes with this scope
    return archive;
}

}  // namespace orvane::update
