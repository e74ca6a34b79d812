/*
 * Fetches an update archive into memory and hands it back only once its signature has been
 * verified. The request's callbacks and the code after the transfer share two locals: on_response
 * sets the total that on_chunk reports, and the refusal that becomes the returned error after get
 * comes back. The steps after the transfer run in a fixed order: refusal, completeness, the
 * caller's notification, then verification.
 */
#include "update/download/download.hpp"

#include <charconv>

#include "base/try.hpp"
#include "update/download/verify.hpp"
#include "update/net/http_client.hpp"
#include "url/url.hpp"

namespace orvane::update {

std::optional<std::uint64_t> parse_content_length(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x21 && u <= 0x7e))) return std::nullopt;
    }
    // The empty test comes first because front() on an empty view is undefined.
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Both tests are needed: "12,12" parses as 12 but stops at the comma, so ptr falls short of
    // the end, while 18446744073709551616 is one above the 64-bit maximum and sets ec.
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return n;
}

Result<std::vector<std::byte>> download_update(const UpdateOffer& offer, const OnDownloadChunk& on_chunk,
                                               const OnDownloaded& on_downloaded, const DownloadOptions& options,
                                               StopToken stop)
{
    // The endpoint had to be https; so must the archive it points to. Over plain http anyone on the path
    // could feed the download whatever they like, and only the signature would still stand in the way.
    if (!offer.transport.switches.insecure_transport) {
        const auto url = ORVANE_TRY(url::Url::parse(offer.download_url));
        if (url.scheme() != "https")
            return fail(ErrorKind::Config, "The update archive URL must use a secure protocol like `https`.");
    }

    auto client = ORVANE_TRY(HttpClient::create(offer.transport));

    std::optional<std::uint64_t> total;
    std::optional<Error> refusal;
    HttpRequest request;
    request.url = offer.download_url;
    request.accept = "application/octet-stream";
    request.max_body_bytes = options.max_archive_bytes;
    request.over_limit_message =
        "The update archive is larger than the limit of " + std::to_string(options.max_archive_bytes) + " bytes";
    // Both callbacks capture locals by reference, so they must not be called after this function
    // returns.
    request.on_response = [&](const HttpResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            // The callback can only answer true or false, so the error is parked here for the code
            // after get.
            refusal = Error{ErrorKind::Http, "`Download request failed with status: " + std::to_string(head.status) +
                                                 " " + std::string(reason_phrase(head.status)) + "`"};
            return false;
        }
        // A missing or malformed length leaves the total empty and does not fail the download.
        if (const HttpHeader* length = find_header(head.headers, "Content-Length"))
            total = parse_content_length(length->value);
        return true;
    };
    request.on_chunk = [&](std::span<const std::byte> chunk) {
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
    };
    request.stop = std::move(stop);

    auto response = ORVANE_TRY(client.get(request));
    // Tested before completeness, so a bad status is reported with its own message.
    if (refusal) return std::unexpected(*refusal);
    if (response.end != TransferEnd::Complete)
        return fail(ErrorKind::Http, "the download was stopped before the archive was complete");

    if (on_downloaded) on_downloaded();

    std::vector<std::byte> archive = std::move(response.body);
    // On failure `archive` goes with this scope.
    ORVANE_TRY(verify_update_signature(
        archive, offer.signature, offer.public_key, offer.version,
        offer.transport.switches.require_signed_version ? SignedVersion::Required : SignedVersion::Optional));
    return archive;
}

}  // namespace orvane::update
