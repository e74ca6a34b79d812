#include "update/download/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/try.hpp"

namespace orvane::update {
namespace {

constexpr std::string_view k_invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view k_unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

constexpr std::size_t k_key_record_size = 42;
constexpr std::size_t k_signature_record_size = 74;

std::unexpected<Error> signature_error(std::string_view message)
{
    return fail(ErrorKind::Signature, std::string(message));
}

// libsodium selects its fastest BLAKE2b and Ed25519 code paths here; calling it again is cheap.
void ensure_sodium()
{
    if (sodium_init() < 0) std::abort();  // only fails when the system has no randomness source at all
}

// The lines of a minisign file: split at "\n", a trailing "\r" dropped as minisign itself does.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Outer layer: Base64 of the file's text, which must then be UTF-8.
Result<std::string> decode_outer(std::string_view text, std::string_view utf8_failure)
{
    auto decoded = ORVANE_TRY(decode_base64_strict(text));
    if (!is_valid_utf8(decoded)) return signature_error(utf8_failure);
    return decoded;
}

// Inner layer: one record line of the file; any defect is a malformed file.
template <std::size_t N>
Result<std::array<std::byte, N>> decode_record(std::string_view line)
{
    auto decoded = decode_base64_strict(line);
    if (!decoded || decoded->size() != N) return signature_error(k_invalid_encoding);
    std::array<std::byte, N> out;
    std::memcpy(out.data(), decoded->data(), N);
    return out;
}

bool algorithm_is(std::span<const std::byte> record, char a, char b)
{
    return record[0] == std::byte(a) && record[1] == std::byte(b);
}

const unsigned char* uc(const std::byte* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text)
{
    auto unexpected_byte = [&](std::size_t at) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Invalid Base64: unexpected byte 0x%02x at offset %zu",
                      static_cast<unsigned char>(text[at]), at);
        return fail(ErrorKind::Parse, buf);
    };
    // libsodium 1.0.18 reads bytes as signed char and decodes every byte from 0x80 up as if it were part of
    // the alphabet, so the alphabet is checked here first.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return unexpected_byte(i);

    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t out_len = 0;
    const char* end = nullptr;
    // With an end pointer libsodium stops at the first byte outside the alphabet instead of failing, so
    // the position of that byte can be reported; anything left over is then an error of ours.
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                               nullptr, &out_len, &end, sodium_base64_VARIANT_ORIGINAL);
    std::size_t consumed = end ? static_cast<std::size_t>(end - text.data()) : 0;
    // A stop at "=" with a failure means the group before it was not complete and canonical.
    if (consumed < text.size() && (rc == 0 || text[consumed] != '=')) return unexpected_byte(consumed);
    if (rc != 0)
        return fail(ErrorKind::Parse,
                    "Invalid Base64: the text does not end with a complete, canonically padded group");
    out.resize(out_len);
    return out;
}

std::string encode_base64(std::span<const std::byte> data)
{
    std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), uc(data.data()), data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0)
                lo = 0xA0;  // no overlong three-byte forms
            else if (c == 0xED)
                hi = 0x9F;  // no UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0)
                lo = 0x90;  // no overlong four-byte forms
            else if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i <= n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n + 1;
    }
    return true;
}

Result<MinisignPublicKey> parse_public_key(std::string_view public_key_text)
{
    // The wording is shared with the signature's on purpose: whoever reads it is pointed at the signing step,
    // which produces both texts.
    const auto text =
        ORVANE_TRY(decode_outer(public_key_text,
                                "The update public key is not valid UTF-8 once decoded from Base64: it must be valid "
                                "Base64 of the contents of the signature file produced when the archive was signed"));
    auto lines = split_lines(text);
    if (lines.size() < 2) return signature_error(k_invalid_encoding);
    const auto record = ORVANE_TRY(decode_record<k_key_record_size>(lines[1]));
    if (!algorithm_is(record, 'E', 'd') && !algorithm_is(record, 'E', 'D'))
        return signature_error(k_unsupported_algorithm);
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), record.data() + 2, 8);
    std::memcpy(key.key.data(), record.data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view signature_text)
{
    const auto text =
        ORVANE_TRY(decode_outer(signature_text,
                                "The update signature is not valid UTF-8 once decoded from Base64: it must be valid "
                                "Base64 of the contents of the signature file produced when the archive was signed"));
    auto lines = split_lines(text);
    if (lines.size() < 4) return signature_error(k_invalid_encoding);
    const auto record = ORVANE_TRY(decode_record<k_signature_record_size>(lines[1]));
    MinisignSignature sig;
    if (algorithm_is(record, 'E', 'd'))
        sig.algorithm = SignatureAlgorithm::Plain;
    else if (algorithm_is(record, 'E', 'D'))
        sig.algorithm = SignatureAlgorithm::Prehashed;
    else
        return signature_error(k_unsupported_algorithm);
    if (!lines[2].starts_with(k_trusted_prefix)) return signature_error(k_invalid_encoding);
    sig.global_signature = ORVANE_TRY(decode_record<64>(lines[3]));
    std::memcpy(sig.key_id.data(), record.data() + 2, 8);
    std::memcpy(sig.signature.data(), record.data() + 10, 64);
    sig.trusted_comment = lines[2].substr(k_trusted_prefix.size());
    return sig;
}

Status check_key_ids(const MinisignSignature& signature, const MinisignPublicKey& public_key)
{
    if (signature.key_id != public_key.key_id)
        return signature_error("The signature was created with a different key than the one provided");
    return {};
}

Status check_signatures(std::span<const std::byte> signed_message, const MinisignSignature& signature,
                        const MinisignPublicKey& public_key)
{
    ensure_sodium();
    const unsigned char* pk = uc(public_key.key.data());
    if (crypto_sign_verify_detached(uc(signature.signature.data()), uc(signed_message.data()), signed_message.size(),
                                    pk) != 0)
        return signature_error("The signature verification failed");

    std::vector<unsigned char> global_message(signature.signature.size() + signature.trusted_comment.size());
    std::memcpy(global_message.data(), signature.signature.data(), signature.signature.size());
    std::memcpy(global_message.data() + signature.signature.size(), signature.trusted_comment.data(),
                signature.trusted_comment.size());
    if (crypto_sign_verify_detached(uc(signature.global_signature.data()), global_message.data(), global_message.size(),
                                    pk) != 0)
        return signature_error("The signature verification failed");
    return {};
}

struct Blake2bPrehash::State {
    crypto_generichash_state state;
};

Blake2bPrehash::Blake2bPrehash()
    : m_state(std::make_unique<State>())
{
    ensure_sodium();
    crypto_generichash_init(&m_state->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}
Blake2bPrehash::Blake2bPrehash(Blake2bPrehash&&) noexcept = default;
Blake2bPrehash& Blake2bPrehash::operator=(Blake2bPrehash&&) noexcept = default;
Blake2bPrehash::~Blake2bPrehash() = default;

void Blake2bPrehash::update(std::span<const std::byte> piece)
{
    crypto_generichash_update(&m_state->state, uc(piece.data()), piece.size());
}

std::array<std::byte, 64> Blake2bPrehash::finish()
{
    static_assert(crypto_generichash_BYTES_MAX == 64);
    std::array<std::byte, 64> digest;
    crypto_generichash_final(&m_state->state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    return digest;
}

Status verify_minisign(std::span<const std::byte> data, const MinisignSignature& signature,
                       const MinisignPublicKey& public_key)
{
    if (auto ok = check_key_ids(signature, public_key); !ok) return ok;
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        Blake2bPrehash hash;
        hash.update(data);
        auto digest = hash.finish();
        return check_signatures(digest, signature, public_key);
    }
    return check_signatures(data, signature, public_key);
}

}  // namespace orvane::update
