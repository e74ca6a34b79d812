// Parsing of update public keys and signature texts, and the signed-version rule, on arbitrary input.
// The input is tried both as the outer Base64 text itself and as the decoded file text (encoded here), so
// that the fuzzer reaches the line, record and comment parsing without having to find valid Base64 first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/download/minisign.hpp"
#include "update/download/verify.hpp"

namespace {

// The published test key (tests/fixtures/update_test_key.pub), so that well-formed signatures reach the
// cryptographic checks.
constexpr std::string_view k_test_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQThFNzBBRkY2NTc5QTk0RgpSV1JQcVhsbC93cm5xTDRsR3VUUEt1aF"
    "lnNEMvTzNPV1VtTEc1RzJtdEZzSWlBWjVQMmFML00rVwo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvane::update;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string encoded = encode_base64(input);

    for (std::string_view text : {input, std::string_view(encoded)}) {
        (void)parse_public_key(text);
        if (auto sig = parse_signature(text)) {
            // A parsed comment never holds a line break, and its version field lies inside it.
            if (sig->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
            if (auto field = signed_version_field(sig->trusted_comment)) {
                auto offset = static_cast<std::size_t>(field->data() - sig->trusted_comment.data());
                if (offset < 8 || offset + field->size() > sig->trusted_comment.size()) __builtin_trap();
            }
        }
        (void)verify_update_signature(std::as_bytes(std::span(data, size)), text, k_test_key, "0.1.6",
                                      SignedVersion::Required);
    }

    // Decoding and re-encoding what decodes must give the input back (the decoder is strict).
    if (auto decoded = decode_base64_strict(input))
        if (encode_base64(*decoded) != input) __builtin_trap();
    return 0;
}
