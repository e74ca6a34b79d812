/*
 * Turns the host text of a URL into its normal form and appends it to the caller's string, or
 * refuses it. parse_host picks the path: brackets mean IPv6, an opaque host is only checked and
 * escaped, and other hosts are treated as domains. A domain is lower-cased directly when it is
 * plain ASCII, otherwise percent-decoded and converted label by label through libidn2. Only after
 * that is its last label examined, since a domain ending in a number has to parse as IPv4.
 */
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <idn2.h>

#include "base/try.hpp"
#include "url/encode.hpp"
#include "url/url.hpp"

namespace orvane::url::detail {
namespace {

// The length is given because the list starts with a NUL, which would otherwise end the literal at
// once.
constexpr std::string_view k_forbidden_host = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

bool is_forbidden_host_code_point(unsigned char c)
{
    return k_forbidden_host.find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than the host check by the remaining control characters, DEL and '%'. Domains are
// checked after decoding, so a '%' found here is a literal one, as from "%25".
bool is_forbidden_domain_code_point(unsigned char c)
{
    return c < 0x20 || c == '%' || c == 0x7f || is_forbidden_host_code_point(c);
}

// ---- IPv4 ----

// The standard's "IPv4 number parser". Values above 2^32 are clamped (they fail either way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    // An empty part is no number, but a bare "0x" is: nothing is left after the prefix and the
    // value stays 0. A single "0" is too short for the octal branch and is read as decimal; "010"
    // gives 8 and "08" fails.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        // The clamp keeps the multiplication from overflowing on long input while staying above
        // every limit parse_ipv4 tests. Reading goes on, so a bad digit further along is still
        // found.
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return value;
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_a_number(std::string_view domain)
{
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty()) return false;  // "." alone has one (empty) part
    }
    std::string_view last = domain.substr(domain.rfind('.') == std::string_view::npos ? 0 : domain.rfind('.') + 1);
    // Digits alone are enough, even where they are no valid number: "a.08" is sent to parse_ipv4
    // and refused there instead of passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Status parse_ipv4(std::string_view input, std::string& out)
{
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        std::size_t dot = input.find('.', start);
        std::string_view part =
            input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return fail(ErrorKind::Parse, "invalid IPv4 address");
        auto number = parse_ipv4_number(part);
        if (!number) return fail(ErrorKind::Parse, "invalid IPv4 address");
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Every part but the last is one byte. The last fills all bytes that remain, so its limit
    // depends on the count: 2^32 for one part, 2^24 for two, 2^8 for four.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return fail(ErrorKind::Parse, "invalid IPv4 address");
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return fail(ErrorKind::Parse, "invalid IPv4 address");
    // "127.1" has two parts: 1 plus 127 << 24 is written as 127.0.0.1.
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift) out += '.';
    }
    return {};
}

// ---- IPv6 ----

Status parse_ipv6(std::string_view in, std::string& out)
{
    auto invalid = [] { return fail(ErrorKind::Parse, "invalid IPv6 address"); };
    std::array<std::uint16_t, 8> address{};
    // `piece` is the next slot to fill and `compress` the slot just after the "::", or -1 while
    // none was seen.
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reads past the end give -1, which no byte can equal, so a NUL in the input is not taken for
    // the end.
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid();
        p += 2;
        // Stepping over a slot leaves it zero, so "::" stands for at least one zero piece.
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return invalid();
        if (at(p) == ':') {
            if (compress != -1) return invalid();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the position goes
        // back to read them again as decimal. The tail fills two pieces, hence the limit of 6 on
        // `piece`.
        if (at(p) == '.') {
            if (length == 0) return invalid();
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return invalid();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return invalid();
                }
                if (!is_ascii_digit(at(p))) return invalid();
                while (is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return invalid();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return invalid();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something: "1:" fails here, while in "1::" the
            // second colon is taken by the next round.
            if (at(p) == -1) return invalid();
        } else if (at(p) != -1) {
            return invalid();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after "::" to the end, last one first, and the zeros they change
    // places with fill the gap. For "1::2:3", `compress` is 2 and `piece` 4, so slot 3 goes to 7
    // and slot 2 to 6. Without "::" all eight pieces must have been given.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Starting from a length of 1 leaves a lone zero piece written as "0", and the strict
        // comparison keeps the first of two equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    out += '[';
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (v >> shift) & 0xf;
            // Leading zeros are dropped, but the last digit is always written, so a zero piece
            // gives "0".
            if (nibble || started || shift == 0) {
                out += k_hex[nibble];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return {};
}

// ---- Domains ----

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// libidn2 allocates the converted label, so it must be released with idn2_free and not with
// delete.
struct IdnFree {
    void operator()(char* p) const { idn2_free(p); }
};

// One label through libidn2 (UTS #46 non-transitional mapping, NFC, IDNA2008 checks, Punycode). Labels go
// one at a time so that ASCII labels never meet libidn2's hyphen and length checks, which the URL Standard
// does not apply. What libidn2 still decides differently from the standard's UTS #46 processing: it refuses
// code points that IDNA2008 disallows but UTS #46 keeps (symbols and emoji such as U+2603 or U+1F4A9,
// compatibility forms such as U+00BD), labels of more than 63 octets and "--" in the third and fourth
// position of a non-ASCII label; and the Bidi rule is checked within non-ASCII labels only, not on the
// ASCII labels of a domain that also has a right-to-left label. Each difference refuses a URL or accepts one
// that no web view would produce; none maps a host to a different host.
Status label_to_ascii(std::string_view label, std::string& out)
{
    // The copy supplies the terminating NUL that libidn2 relies on; a string_view need not have
    // one.
    std::string input(label);
    char* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                            reinterpret_cast<std::uint8_t**>(&raw), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, IdnFree> owned(raw);
    if (rc != IDN2_OK || raw == nullptr) return fail(ErrorKind::Parse, "invalid host");
    out += raw;
    return {};
}

// Finds the next label separator: '.', or one of the three full-stop forms UTS #46 maps to '.'.
std::size_t find_separator(std::string_view s, std::size_t from, std::size_t& width)
{
    for (std::size_t i = from; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '.') {
            width = 1;
            return i;
        }
        if (i + 2 < s.size() && (c == 0xe3 || c == 0xef)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
            if ((c == 0xe3 && c1 == 0x80 && c2 == 0x82) ||  // U+3002 ideographic full stop
                (c == 0xef && c1 == 0xbc && c2 == 0x8e) ||  // U+FF0E fullwidth full stop
                (c == 0xef && c1 == 0xbd && c2 == 0xa1)) {  // U+FF61 halfwidth ideographic full stop
                width = 3;
                return i;
            }
        }
    }
    width = 0;
    return std::string_view::npos;
}

}  // namespace

// Expects text that is already percent-decoded. Empty labels are kept, so "a..b" comes out
// unchanged.
Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    result.reserve(domain.size());
    std::size_t start = 0;
    while (true) {
        std::size_t width = 0;
        std::size_t sep = find_separator(domain, start, width);
        std::string_view label =
            domain.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        bool ascii = true;
        for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // A label that is already in "xn--" form takes the libidn2 path as well, although it is
        // ASCII.
        if (ascii && !starts_with_ace_prefix(label)) {
            for (char c : label) result += ascii_lower(c);
        } else {
            // label_to_ascii passes a C string, so a NUL inside the label would silently cut off
            // the rest.
            if (label.find('\0') != std::string_view::npos) return fail(ErrorKind::Parse, "invalid host");
            ORVANE_TRY(label_to_ascii(label, result));
        }
        if (sep == std::string_view::npos) break;
        result += '.';
        start = sep + width;
    }
    if (result.empty()) return fail(ErrorKind::Parse, "invalid host");
    // The check runs on the result, since a separator or control character may have been hidden by
    // an escape: "a%2Fb" arrives here as "a/b" and is refused.
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return fail(ErrorKind::Parse, "invalid host");
    return result;
}

// Text already in `out` is kept and the host is added behind it. After a failure `out` may hold
// the start of the refused host: "ab|c" leaves "ab".
Status parse_host(std::string_view input, HostKind kind, std::string& out)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail(ErrorKind::Parse, "invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2), out);
    }
    if (kind == HostKind::Opaque) {
        for (char c : input)
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
                return fail(ErrorKind::Parse, "invalid host");
        // '%' is neither forbidden nor encoded here, so an opaque host keeps its escapes as
        // written. An empty opaque host is accepted and adds nothing.
        append_encoded(out, input, k_c0_control);
        return {};
    }
    if (input.empty()) return fail(ErrorKind::Parse, "empty host");

    // Fast path: an ASCII host without '%' and without an ACE label only needs lower-casing.
    bool plain = true;
    for (char c : input) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == '%') {
            plain = false;
            break;
        }
    }
    std::string ascii;
    if (plain) {
        bool ace = false;
        // `start` may equal the size after a trailing dot; substr then gives an empty label, which
        // has no prefix.
        for (std::size_t start = 0; start <= input.size();) {
            std::size_t dot = input.find('.', start);
            if (starts_with_ace_prefix(input.substr(start))) ace = true;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (!ace) {
            std::size_t begin = out.size();
            for (char c : input) {
                if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
                    return fail(ErrorKind::Parse, "invalid host");
                out += ascii_lower(c);
            }
            std::string_view host(out.data() + begin, out.size() - begin);
            if (ends_in_a_number(host)) {
                // Copied out first because `host` points into `out`, which is cut back and then
                // written to by parse_ipv4. "0X7F.1" is thus first lower-cased in `out`, then
                // replaced there by 127.0.0.1.
                ascii.assign(host);
                out.resize(begin);
                return parse_ipv4(ascii, out);
            }
            return {};
        }
    }
    // Decoding comes before the conversion so that escaped letters and dots count as real ones:
    // "ex%61mple%2Ecom" becomes example.com.
    const std::string converted = ORVANE_TRY(domain_to_ascii(percent_decode(input)));
    if (ends_in_a_number(converted)) return parse_ipv4(converted, out);
    out += converted;
    return {};
}

}  // namespace orvane::url::detail
