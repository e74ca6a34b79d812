#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]) with a total order: SemVer 2.0.0 for the
// numbers and the pre-release, and then, where SemVer stops, the build metadata identifier by identifier,
// so that 0.1.5+1 is newer than 0.1.5 and an update can be published by build metadata alone.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty when absent
    std::vector<std::string> build;        // dot-separated identifiers, empty when absent

    // Strict parse: no leading "v", no blanks. Errors are ErrorKind::Parse with a readable message.
    static Result<SemVer> parse(std::string_view text);

    // Canonical text: major.minor.patch, then "-" pre-release, then "+" build, where present.
    std::string to_string() const;

    // Equal in every part, build metadata included.
    friend bool operator==(const SemVer&, const SemVer&) = default;
    // Total order described above.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
};

// `text` without all of its leading 'v' characters (only lower-case 'v': "V1.0.0" stays invalid).
std::string_view strip_leading_v(std::string_view text);

}  // namespace orvane
