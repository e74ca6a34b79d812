/*
 * Turns URL text into one normalised string plus offsets into it, and answers component queries by
 * slicing that string. Url::parse creates a UrlBuilder: run trims and repairs the input, parse
 * walks its bytes through a state machine that fills the component fields, and finish joins those
 * fields and records where each begins and ends. Relative input takes its missing components from
 * the base Url, which are already encoded and so are copied verbatim. Host text goes to
 * parse_host, while userinfo, path, query and fragment are percent-encoded as they are collected.
 */
#include "url/url.hpp"

#include <charconv>
#include <limits>

#include "base/try.hpp"
#include "url/encode.hpp"
#include "url/host.hpp"

namespace orvane::url {

using namespace detail;

namespace {

// Input bytes are widened from unsigned char to 0..255, so -1 cannot be mistaken for one of them.
constexpr int k_eof = -1;

// Each state says how the next byte is read. A state that meets a byte belonging to its successor
// steps the index back before switching, so the successor sees that byte again; a state that
// consumes the byte just switches.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Default port of a special scheme, -1 for file (special without a port) and for non-special schemes.
int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

// Expects the lower-case form that the Scheme state stores. The answer steers the parser: special
// schemes treat a backslash as a slash, and except for file they refuse an empty host.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Accepts the old "C|" spelling as well as "C:"; the Path state rewrites the bar to a colon when
// it stores the segment.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter pair must be a whole first segment: "C:" and "C:/x" match, but "C:x" does not,
// because its third byte continues the segment.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Folds ASCII letters only, which is enough for the hex digits in "%2E" against "%2e".
bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Path segments are compared while their escapes are still in place, so the encoded dot has to be
// recognised here or "%2e" would survive as an ordinary segment.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// Replaces every invalid UTF-8 sequence with U+FFFD, as decoding the input into a string of scalar values
// would. Returns false when `in` is valid (nothing written).
bool sanitize_utf8(std::string_view in, std::string& out)
{
    // Returns the byte length of the well-formed sequence at i, or 0 if there is none. For E2 82
    // AC the lead gives 2, then 0x82, then 0x20AC, so the result is 3.
    auto valid_length = [&](std::size_t i) -> std::size_t {
        unsigned char c = static_cast<unsigned char>(in[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) return 1;
        // Leads 0xC0 and 0xC1 could only encode values below 0x80 and leads above 0xF4 only values
        // past U+10FFFF, so both ranges fall through to 0.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            cp = c & 0x07;
        } else
            return 0;
        // A sequence cut off by the end of the input is invalid; this test also keeps the loop
        // below from reading past the view.
        if (i + n > in.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xc0) != 0x80) return 0;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Rejects what the lead byte alone cannot rule out: overlong forms such as E0 80 80, which
        // would decode to 0, values past U+10FFFF, and surrogates.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return 0;
        return n;
    };
    std::size_t i = 0;
    // First pass only looks for trouble, so valid input costs no allocation. It stops with i on
    // the first offending byte; the n - 1 step leaves the last advance to the loop's own ++i.
    for (; i < in.size(); ++i) {
        if (static_cast<unsigned char>(in[i]) < 0x80) continue;
        std::size_t n = valid_length(i);
        if (n == 0) break;
        i += n - 1;
    }
    if (i >= in.size()) return false;
    // Everything before i has been verified, so it is copied in one piece and the second pass
    // resumes at i.
    out.assign(in.substr(0, i));
    while (i < in.size()) {
        std::size_t n = valid_length(i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(in.substr(i, n));
            i += n;
        }
    }
    return true;
}

}  // namespace

// Collects the components while the state machine runs, then lays them out into one serialisation.
class UrlBuilder {
public:
    Result<Url> run(std::string_view input, const Url* base);

private:
    Status parse(std::string_view in, const Url* base);
    Url finish() const;

    // Drops the last segment: "/a/b" becomes "/a" and "/a" becomes empty. A file path that is only
    // a drive letter, such as "/C:", stays, so ".." cannot climb above the drive.
    void shorten_path()
    {
        if (m_scheme == "file" && m_path.size() == 3 && m_path.rfind('/') == 0 &&
            is_normalized_windows_drive_letter(std::string_view(m_path).substr(1)))
            return;
        std::size_t slash = m_path.rfind('/');
        if (slash != std::string::npos) m_path.resize(slash);
    }
    bool path_empty() const { return m_path.empty(); }
    void append_segment(std::string_view segment)
    {
        m_path += '/';
        m_path += segment;
    }
    // Copies without encoding again, since a base's components are already serialised; a second
    // pass could alter them. A base without an explicit port yields -1.
    void copy_base_authority(const Url& base)
    {
        m_username.assign(base.username());
        m_password.assign(base.password());
        m_has_host = base.host().has_value();
        m_host.assign(base.host().value_or(""));
        m_port = base.port() ? static_cast<int>(*base.port()) : -1;
    }

    // These fields start empty and parse does not reset them all, so a builder serves a single
    // run.
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    bool m_has_host = false;
    // -1 means no port to write, either because none was given or because it equals the scheme's
    // default.
    int m_port = -1;
    std::string m_path;  // opaque path, or every segment prefixed by '/'
    bool m_opaque = false;
    std::string m_query;
    bool m_has_query = false;
    std::string m_fragment;
    bool m_has_fragment = false;
};

Result<Url> UrlBuilder::run(std::string_view input, const Url* base)
{
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    // input may be re-pointed at cleaned and then at sanitized, so both strings must live until
    // parse returns.
    std::string cleaned;
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
        input = cleaned;
    }
    std::string sanitized;
    if (sanitize_utf8(input, sanitized)) input = sanitized;

    ORVANE_TRY(parse(input, base));
    Url url = finish();
    // Measured on the result because percent-encoding can make it longer than the input. The
    // offsets are 32 bits wide; finish may have truncated them for a huge string, but such a Url
    // is dropped here.
    if (url.m_href.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(ErrorKind::Parse, "URL too long");
    return url;
}

// Runs one step per byte plus a final step with k_eof, on which the states flush what they have
// buffered. Empty input with a non-opaque base ends in Relative or File and yields the base
// without its fragment.
Status UrlBuilder::parse(std::string_view in, const Url* base)
{
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;
    const std::size_t n = in.size();

    // Looks at the byte after p, not at p itself, and is false at the end of the input.
    auto remaining_starts_with = [&](std::size_t p, char c) { return p + 1 < n && in[p + 1] == c; };
    auto fail_parse = [](const char* message) { return fail(ErrorKind::Parse, message); };

    for (std::size_t p = 0; p <= n; ++p) {  // p wraps to 0 after a restart at -1
        const int c = p < n ? static_cast<unsigned char>(in[p]) : k_eof;
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (c != k_eof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                // The buffer is emptied explicitly because a moved-from string has an unspecified
                // value and later states append to it.
                m_scheme = std::move(buffer);
                buffer.clear();
                special = is_special_scheme(m_scheme);
                if (m_scheme == "file") {
                    state = State::File;
                } else if (special && base && base->scheme() == m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(p, '/')) {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    m_opaque = true;
                    state = State::OpaquePath;
                }
            } else {
                // No valid scheme after all, as in "a/b". The collected bytes are part of a
                // relative reference, so they are dropped and read again from the start.
                buffer.clear();
                state = State::NoScheme;
                p = static_cast<std::size_t>(-1);  // start over from the first code point
            }
            break;

        case State::NoScheme:
            // An opaque path has no segments to resolve against, so such a base accepts nothing
            // but a fragment: "#f" against "foo:bar" gives "foo:bar#f".
            if (!base || (base->has_opaque_path() && c != '#')) return fail_parse("relative URL without a base");
            if (base->has_opaque_path() && c == '#') {
                m_scheme.assign(base->scheme());
                special = is_special_scheme(m_scheme);
                m_path.assign(base->pathname());
                m_opaque = true;
                if (auto q = base->query()) {
                    m_query.assign(*q);
                    m_has_query = true;
                }
                m_has_fragment = true;
                state = State::Fragment;
            } else if (base->scheme() != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(p, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::Relative:
            // base is not null here: NoScheme has refused a missing one, and
            // SpecialRelativeOrAuthority is entered only with one.
            m_scheme.assign(base->scheme());
            special = is_special_scheme(m_scheme);
            if (c == '/' || (special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_base_authority(*base);
                m_path.assign(base->pathname());
                if (auto q = base->query()) {
                    m_query.assign(*q);
                    m_has_query = true;
                }
                // What survives of the base depends on the first byte. Against "/a/b?q", "?x"
                // keeps the path, "#f" keeps path and query, and "c" drops the query and the last
                // segment to give "/a/c".
                if (c == '?') {
                    m_query.clear();
                    m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != k_eof) {
                    m_query.clear();
                    m_has_query = false;
                    shorten_path();
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single leading slash keeps the base's authority but not its path; m_path is
                // still empty, so the new path starts at the root.
                copy_base_authority(*base);
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(p, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --p;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // An earlier '@' turned out to belong to the userinfo, so it is put back in
                // encoded form: "a@b@h" gives the username "a%40b" and the host "h".
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    // Only the first ':' divides username from password. The flag outlives this
                    // buffer, so in "a:b@c@h" the later part extends the password to "b%40c".
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? m_password : m_username, static_cast<unsigned char>(b),
                                   k_userinfo);
                }
                buffer.clear();
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return fail_parse("missing host");
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            // Colons inside brackets belong to an IPv6 address such as "[::1]" and must not start
            // the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail_parse("missing host");
                m_host.clear();
                if (auto s = parse_host(buffer, special ? HostKind::Special : HostKind::Opaque, m_host); !s) return s;
                m_has_host = true;
                buffer.clear();
                state = State::Port;
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // Hands the delimiter on to PathStart, which needs it to tell path, query and
                // fragment apart.
                --p;
                if (special && buffer.empty()) return fail_parse("missing host");
                m_host.clear();
                if (auto s = parse_host(buffer, special ? HostKind::Special : HostKind::Opaque, m_host); !s) return s;
                m_has_host = true;
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Checked after each digit, so the sum never exceeds 655359 and cannot
                        // overflow however long the digits run. Leading zeros are harmless: "080"
                        // is 80, which for http is the default and is stored as -1.
                        if (port > 65535) return fail_parse("invalid port");
                    }
                    m_port = static_cast<int>(port) == default_port(m_scheme) ? -1 : static_cast<int>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail_parse("invalid port");
            }
            break;

        case State::File:
            m_scheme = "file";
            special = true;
            m_has_host = true;
            m_host.clear();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme() == "file") {
                m_host.assign(base->host().value_or(""));
                m_path.assign(base->pathname());
                if (auto q = base->query()) {
                    m_query.assign(*q);
                    m_has_query = true;
                }
                if (c == '?') {
                    m_query.clear();
                    m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != k_eof) {
                    m_query.clear();
                    m_has_query = false;
                    // A drive letter starts a new root, so "file:C:/x" discards the base path
                    // instead of being resolved inside it.
                    if (!starts_with_windows_drive_letter(in.substr(p)))
                        shorten_path();
                    else
                        m_path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme() == "file") {
                    m_host.assign(base->host().value_or(""));
                    if (!starts_with_windows_drive_letter(in.substr(p < n ? p : n))) {
                        std::string_view base_path = base->pathname();
                        std::size_t end = base_path.find('/', 1);
                        std::string_view first = base_path.substr(0, end);  // "/<first segment>"
                        if (first.size() == 3 && is_normalized_windows_drive_letter(first.substr(1)))
                            m_path.assign(first);
                    }
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;  // the buffer carries the drive letter into the path
                } else if (buffer.empty()) {
                    m_host.clear();
                    state = State::PathStart;
                } else {
                    m_host.clear();
                    if (auto s = parse_host(buffer, HostKind::Special, m_host); !s) return s;
                    if (m_host == "localhost") m_host.clear();
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                m_has_query = true;
                state = State::Query;
            } else if (c == '#') {
                m_has_fragment = true;
                state = State::Fragment;
            } else if (c != k_eof) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;

        case State::Path:
            if (c == k_eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (special && c == '\\');
                // A dot segment that ends the path leaves a trailing slash, while one followed by
                // a slash adds nothing: "/a/b/.." gives "/a/" and "/a/../b" gives "/b".
                if (is_double_dot_segment(buffer)) {
                    shorten_path();
                    if (!slash) append_segment("");
                } else if (is_single_dot_segment(buffer) && !slash) {
                    append_segment("");
                } else if (!is_single_dot_segment(buffer)) {
                    if (m_scheme == "file" && path_empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    append_segment(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), k_path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                m_has_query = true;
                state = State::Query;
            } else if (c == '#') {
                m_has_fragment = true;
                state = State::Fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment would be lost when a query or fragment is later
                // removed, so it is kept encoded there.
                if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#'))
                    m_path += "%20";
                else
                    m_path += ' ';
            } else if (c != k_eof) {
                append_encoded(m_path, static_cast<unsigned char>(c), k_c0_control);
            }
            break;

        case State::Query:
            if (c == '#' || c == k_eof) {
                // m_query must be empty at this point, as the encoder appends; Relative and File
                // clear the query copied from the base before they switch here.
                append_encoded(m_query, buffer, special ? k_special_query : k_query);
                buffer.clear();
                if (c == '#') {
                    m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Fragment:
            if (c != k_eof) append_encoded(m_fragment, static_cast<unsigned char>(c), k_fragment);
            break;
        }
    }
    return {};
}

// Writes the components in order and notes an offset at each border. Delimiters stay outside the
// recorded ranges, so accessors need not strip them, except that query and fragment step over
// their own mark.
Url UrlBuilder::finish() const
{
    Url url;
    std::string& h = url.m_href;
    // The 16 spare bytes cover the delimiters and a five-digit port, at most 13 bytes together.
    h.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_host.size() + m_path.size() + m_query.size() +
              m_fragment.size() + 16);
    auto here = [&] { return static_cast<std::uint32_t>(h.size()); };
    h += m_scheme;
    url.m_scheme_end = here();
    h += ':';
    if (m_has_host) {
        h += "//";
        url.m_username_begin = here();
        h += m_username;
        url.m_username_end = here();
        if (!m_password.empty()) {
            h += ':';
            url.m_password_begin = here();
            h += m_password;
        } else {
            url.m_password_begin = here();
        }
        url.m_password_end = here();
        if (!m_username.empty() || !m_password.empty()) h += '@';
        url.m_host_begin = here();
        h += m_host;
        url.m_host_end = here();
        if (m_port >= 0) {
            h += ':';
            h += std::to_string(m_port);
        }
    } else {
        url.m_username_begin = url.m_username_end = url.m_password_begin = url.m_password_end = here();
        url.m_host_begin = url.m_host_end = here();
        // Without a host, a path such as "//x" right after the scheme would be read back as an
        // authority. The "/." prevents that and is written before m_path_begin is taken, so
        // "foo:/.//x" still reports the pathname "//x".
        if (!m_opaque && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') h += "/.";
    }
    url.m_path_begin = here();
    h += m_path;
    url.m_path_end = here();
    if (m_has_query) {
        h += '?';
        h += m_query;
    }
    // Equals m_path_end when there is no query, so fragment() can rely on it either way.
    url.m_query_end = here();
    if (m_has_fragment) {
        h += '#';
        h += m_fragment;
    }
    url.m_port = m_port >= 0 ? static_cast<std::uint32_t>(m_port) : 0;
    url.m_has_port = m_port >= 0;
    url.m_has_host = m_has_host;
    url.m_has_query = m_has_query;
    url.m_has_fragment = m_has_fragment;
    url.m_opaque_path = m_opaque;
    url.m_special = is_special_scheme(m_scheme);
    return url;
}

// The builder copies what it needs from base, so the returned Url does not refer to it.
Result<Url> Url::parse(std::string_view input, const Url* base)
{
    UrlBuilder builder;
    return builder.run(input, base);
}

// The view points into m_href, as with the other component accessors, so it must not be used after
// this Url is changed or destroyed.
std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }

std::string_view Url::username() const
{
    return std::string_view(m_href).substr(m_username_begin, m_username_end - m_username_begin);
}

std::string_view Url::password() const
{
    return std::string_view(m_href).substr(m_password_begin, m_password_end - m_password_begin);
}

std::optional<std::string_view> Url::host() const
{
    if (!m_has_host) return std::nullopt;
    return std::string_view(m_href).substr(m_host_begin, m_host_end - m_host_begin);
}

std::optional<std::uint16_t> Url::port() const
{
    if (!m_has_port) return std::nullopt;
    // The Port state admits nothing above 65535, so the narrowing loses nothing.
    return static_cast<std::uint16_t>(m_port);
}

std::string_view Url::pathname() const
{
    return std::string_view(m_href).substr(m_path_begin, m_path_end - m_path_begin);
}

std::optional<std::string_view> Url::query() const
{
    if (!m_has_query) return std::nullopt;
    return std::string_view(m_href).substr(m_path_end + 1, m_query_end - m_path_end - 1);
}

std::optional<std::string_view> Url::fragment() const
{
    if (!m_has_fragment) return std::nullopt;
    return std::string_view(m_href).substr(m_query_end + 1);
}

bool Url::is_special() const { return m_special; }

bool Url::has_opaque_path() const { return m_opaque_path; }

std::string Url::origin() const
{
    std::string_view s = scheme();
    if (s == "blob") {
        auto inner = Url::parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        std::string out(s);
        out += "://";
        out += host().value_or("");
        // The default port was removed during parsing, so equal origins give equal strings whether
        // or not the port was spelled out.
        if (m_has_port) {
            out += ':';
            out += std::to_string(m_port);
        }
        return out;
    }
    return "null";
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" at
        // the end stays as it is. Output is not scanned again, so "%2541" gives "%41"; "%00" gives
        // a NUL byte, so use the result's size.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace orvane::url
