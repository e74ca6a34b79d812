#pragma once
// Host parsing of the URL Standard: domains (IDNA through libidn2), IPv4 in every number form, IPv6 and
// opaque hosts. Internal to the URL type.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::url::detail {

enum class HostKind { Special, Opaque };

// Parses `input` (the raw bytes between the authority and the port or path) and appends the serialised
// host to `out`. Failure: ErrorKind::Parse; `out` may then hold a partial host and must be discarded.
Status parse_host(std::string_view input, HostKind kind, std::string& out);

// The standard's "domain to ASCII" with beStrict = false, for an already percent-decoded UTF-8 domain.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvane::url::detail
