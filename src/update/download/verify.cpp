/*
 * Decides whether an archive's signature holds and whether it was made for the announced version.
 * UpdateSignatureCheck::create parses both texts and compares key ids before any archive byte is
 * needed. The archive is then judged either by finish_pieces, from the digest of the pieces fed so
 * far, or by verify_whole, from the bytes in one span. Both end in check_version, which relies on
 * the trusted comment and therefore runs only after the signatures covering that comment have
 * passed.
 */
#include "update/download/verify.hpp"

#include <optional>

#include "base/semver.hpp"
#include "base/try.hpp"

namespace orvane::update {
namespace {

bool same_version(std::string_view signed_text, std::string_view announced_text)
{
    auto signed_version = SemVer::parse(strip_leading_v(signed_text));
    auto announced = SemVer::parse(strip_leading_v(announced_text));
    // "v1.2.0" and "1.2.0" are equal here. If either side does not parse, the original texts are
    // compared, with any leading "v" still in place.
    if (signed_version && announced) return *signed_version == *announced;
    return signed_text == announced_text;
}

}  // namespace

// The result is a view into trusted_comment and must not outlive it. For "file:a\tversion:1.2.0"
// the first tab is at 6, "file:a" does not match, and the search resumes at 7 and returns "1.2.0".
// A bare "version:" gives an empty view, which counts as present.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment)
{
    constexpr std::string_view k_prefix = "version:";
    std::size_t start = 0;
    while (true) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (field.starts_with(k_prefix)) return field.substr(k_prefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        // After a trailing tab, start equals the length; substr accepts that and yields an empty
        // last field.
        start = tab + 1;
    }
}

Result<UpdateSignatureCheck> UpdateSignatureCheck::create(std::string_view signature_text,
                                                          std::string_view public_key_text)
{
    const auto key = ORVANE_TRY(parse_public_key(public_key_text));
    auto signature = ORVANE_TRY(parse_signature(signature_text));
    ORVANE_TRY(check_key_ids(signature, key));
    return UpdateSignatureCheck(std::move(signature), key);
}

Status UpdateSignatureCheck::finish_pieces(std::string_view announced_version, SignedVersion signed_version)
{
    // Finishing uses up the hash state. The digest goes straight to check_signatures, since create
    // has already compared the key ids.
    auto digest = m_prehash.finish();
    if (auto ok = check_signatures(digest, m_signature, m_key); !ok) return ok;
    return check_version(announced_version, signed_version);
}

Status UpdateSignatureCheck::verify_whole(std::span<const std::byte> archive, std::string_view announced_version,
                                          SignedVersion signed_version)
{
    if (auto ok = verify_minisign(archive, m_signature, m_key); !ok) return ok;
    return check_version(announced_version, signed_version);
}

Status UpdateSignatureCheck::check_version(std::string_view announced_version, SignedVersion signed_version) const
{
    auto field = signed_version_field(m_signature.trusted_comment);
    if (!field) {
        if (signed_version == SignedVersion::Required)
            return fail(ErrorKind::Signature,
                        "The update signature does not specify the version it was signed for, which "
                        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                        "`requireSignedVersion`.");
        return {};
    }
    // A version that is present must match even when the mode is Optional.
    if (!same_version(*field, announced_version))
        return fail(ErrorKind::Signature,
                    "The update was signed for version " + std::string(*field) +
                        " but the update endpoint announced version " + std::string(announced_version) +
                        ". The endpoint response may have been tampered with to force installing a different "
                        "release.");
    return {};
}

Status verify_update_signature(std::span<const std::byte> archive, std::string_view signature_text,
                               std::string_view public_key_text, std::string_view announced_version,
                               SignedVersion signed_version)
{
    auto check = ORVANE_TRY(UpdateSignatureCheck::create(signature_text, public_key_text));
    return check.verify_whole(archive, announced_version, signed_version);
}

}  // namespace orvane::update
