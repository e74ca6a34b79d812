#pragma once
// minisign public keys and signatures as the updater receives them: each one the standard Base64 of
// the whole text of a minisign file (.pub or .minisig), so that a build setting or a manifest member can
// carry a multi-line file as one token.
//
// Public-key file:   "untrusted comment: ..."\n  Base64(record: "Ed" | key id[8] | Ed25519 key[32])\n
// Signature file:    "untrusted comment: ..."\n  Base64(record: "Ed"|"ED" | key id[8] | signature[64])\n
//                    "trusted comment: <text>"\n  Base64(global signature[64] over signature[64] + <text>)\n
// "Ed" signs the data itself, "ED" signs its BLAKE2b-512 digest.
//
// Everything here is pure computation on caller-owned memory: safe from any thread, no global state besides
// libsodium's one-time initialisation (which libsodium itself makes thread-safe).

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::update {

enum class SignatureAlgorithm {
    Plain,      // "Ed": Ed25519 over the data
    Prehashed,  // "ED": Ed25519 over BLAKE2b-512(data)
};

struct MinisignPublicKey {
    std::array<std::byte, 8> key_id{};
    std::array<std::byte, 32> key{};
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<std::byte, 8> key_id{};
    std::array<std::byte, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::byte, 64> global_signature{};
};

// Strict standard Base64 (A-Z a-z 0-9 + /, canonical "=" padding, nothing else: no blanks, no line breaks).
// Fails with ErrorKind::Parse and a message naming the offending byte and its offset.
Result<std::string> decode_base64_strict(std::string_view text);

// Standard Base64 with padding, no line breaks.
std::string encode_base64(std::span<const std::byte> data);
inline std::string encode_base64(std::string_view text)
{
    return encode_base64(std::as_bytes(std::span(text.data(), text.size())));
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Parse the outer-Base64 public key. Failures (ErrorKind::Signature unless Base64 itself is bad):
// the Base64 decoder's text; a UTF-8 message; "Invalid encoding in minisign data";
// "This signature algorithm is not supported by this implementation".
Result<MinisignPublicKey> parse_public_key(std::string_view public_key_text);

// Parse the outer-Base64 signature text; failures as for parse_public_key.
Result<MinisignSignature> parse_signature(std::string_view signature_text);

// Fails with "The signature was created with a different key than the one provided" (ErrorKind::Signature)
// when the key ids differ.
Status check_key_ids(const MinisignSignature& signature, const MinisignPublicKey& public_key);

// The Ed25519 signature over `signed_message` (the data itself for "Ed", its BLAKE2b-512 digest for "ED")
// and the global signature over the signature bytes and the trusted comment. Fails with
// "The signature verification failed" (ErrorKind::Signature).
Status check_signatures(std::span<const std::byte> signed_message, const MinisignSignature& signature,
                        const MinisignPublicKey& public_key);

// BLAKE2b-512 of data fed in pieces, for "ED" signatures.
class Blake2bPrehash {
public:
    Blake2bPrehash();
    Blake2bPrehash(Blake2bPrehash&&) noexcept;
    Blake2bPrehash& operator=(Blake2bPrehash&&) noexcept;
    ~Blake2bPrehash();
    void update(std::span<const std::byte> piece);
    std::array<std::byte, 64> finish();  // once

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Key ids, then both signatures over `data` (read in place; "ED" hashes it without a copy).
Status verify_minisign(std::span<const std::byte> data, const MinisignSignature& signature,
                       const MinisignPublicKey& public_key);

}  // namespace orvane::update
