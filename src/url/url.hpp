#pragma once
// The URL type every handler decides on: WHATWG URL Standard parsing and serialisation, so that a URL is
// read exactly as the web view reads it (no parser differential between what WebKit loads and what the
// allow-list judges). Accessors return views into the object's own storage and never allocate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::url {

class Url {
public:
    // Parses `input` (optionally against `base`) by the URL Standard's basic URL parser.
    // Failure: ErrorKind::Parse with the parser's message (e.g. "invalid host", "relative URL without a base").
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // The serialisation ("href").
    const std::string& href() const { return m_href; }

    // Lower-case scheme without the trailing ':'.
    std::string_view scheme() const;
    std::string_view username() const;
    std::string_view password() const;
    // Serialised host (domain in ASCII, IPv4 dotted-decimal, IPv6 in brackets, opaque host as is),
    // or nullopt when the URL has no host. An empty host is an empty view, not nullopt.
    std::optional<std::string_view> host() const;
    // Explicit, non-default port.
    std::optional<std::uint16_t> port() const;
    // Serialised path (for opaque paths, the opaque path itself).
    std::string_view pathname() const;
    // Query without the leading '?', nullopt when absent (an empty query "?" is an empty view).
    std::optional<std::string_view> query() const;
    // Fragment without the leading '#', nullopt when absent.
    std::optional<std::string_view> fragment() const;

    bool is_special() const;
    bool has_opaque_path() const;
    // ASCII serialisation of the origin ("null" for opaque origins).
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

private:
    // m_href holds the whole serialisation; the offsets below delimit its components, so accessors
    // are views into it (url_aggregator style).
    std::string m_href;
    std::uint32_t m_scheme_end = 0;  // index of ':' after the scheme
    std::uint32_t m_username_begin = 0;
    std::uint32_t m_username_end = 0;
    std::uint32_t m_password_begin = 0;
    std::uint32_t m_password_end = 0;
    std::uint32_t m_host_begin = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_path_begin = 0;
    std::uint32_t m_path_end = 0;   // also where '?' or '#' starts
    std::uint32_t m_query_end = 0;  // where '#' starts (or end)
    std::uint32_t m_port = 0;       // 0..65535, valid when m_has_port
    bool m_has_port = false;
    bool m_has_host = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
    bool m_opaque_path = false;
    bool m_special = false;

    friend class UrlBuilder;
};

// Percent-decodes `text` (invalid escapes stay as they are). For consumers that need the bytes of a path.
std::string percent_decode(std::string_view text);

}  // namespace orvane::url
