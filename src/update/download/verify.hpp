#pragma once
// Proof that an update archive was signed by the maker, for the version the update endpoint announced.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "update/download/minisign.hpp"

namespace orvane::update {

enum class SignedVersion {
    Optional,  // a signature without a "version:" field is accepted
    Required,  // ... is refused (the `requireSignedVersion` switch)
};

// The signed version of a trusted comment: what follows "version:" in its first TAB-separated field that
// begins with "version:", or nullopt when no field does.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

// The verification of verify_update_signature (below), for an archive that need not be in memory at once. For a prehashed ("ED")
// signature the archive can be fed in pieces; a legacy ("Ed") signature covers the bytes themselves and
// needs the whole archive. Not thread-safe; one archive per object.
class UpdateSignatureCheck {
public:
    // Decodes both texts and compares the key ids; fails with the messages of verify_update_signature.
    static Result<UpdateSignatureCheck> create(std::string_view signature_text, std::string_view public_key_text);

    bool accepts_pieces() const { return m_signature.algorithm == SignatureAlgorithm::Prehashed; }
    // accepts_pieces() only: the next piece of the archive, in order.
    void update(std::span<const std::byte> piece) { m_prehash.update(piece); }
    // accepts_pieces() only: judges the pieces fed so far, then the signed version. Call once.
    Status finish_pieces(std::string_view announced_version, SignedVersion signed_version);
    // Judges `archive` as a whole (either algorithm; nothing may have been fed), then the signed version.
    Status verify_whole(std::span<const std::byte> archive, std::string_view announced_version,
                        SignedVersion signed_version);

    // The trusted comment's version field, when it has one.
    std::optional<std::string_view> signed_version() const { return signed_version_field(m_signature.trusted_comment); }

private:
    UpdateSignatureCheck(MinisignSignature signature, MinisignPublicKey key)
        : m_signature(std::move(signature))
        , m_key(key)
    {
    }
    Status check_version(std::string_view announced_version, SignedVersion signed_version) const;

    MinisignSignature m_signature;
    MinisignPublicKey m_key;
    Blake2bPrehash m_prehash;
};

// Verifies `archive` against the signature text and the update public key (both the standard Base64 of the
// minisign file's text), then compares the trusted comment's first "version:" field with
// `announced_version` (leading "v" characters ignored; semantic-version equality when both parse, exact
// bytes otherwise). Any thread; no I/O; the archive is read in place and never copied.
// Failure: ErrorKind::Parse for bad Base64, otherwise ErrorKind::Signature with the message that names
// the first check that failed.
Status verify_update_signature(std::span<const std::byte> archive, std::string_view signature_text,
                               std::string_view public_key_text, std::string_view announced_version,
                               SignedVersion signed_version);

// The same with the switch as a plain flag (true = a signed version is required), for callers that hold
// the updater's switches as booleans.
inline Status verify_update_signature(std::span<const std::byte> archive, std::string_view signature_text,
                                      std::string_view public_key_text, std::string_view announced_version,
                                      bool require_signed_version)
{
    return verify_update_signature(archive, signature_text, public_key_text, announced_version,
                                   require_signed_version ? SignedVersion::Required : SignedVersion::Optional);
}

}  // namespace orvane::update
