#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

#include "base/try.hpp"

namespace orvane {
namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::unexpected<Error> parse_error(std::string message) { return fail(ErrorKind::Parse, std::move(message)); }

Result<std::uint64_t> parse_number(std::string_view part, const char* what, std::string_view whole)
{
    if (part.empty())
        return parse_error(std::string("missing ") + what + " version number in \"" + std::string(whole) + "\"");
    if (!is_digits(part))
        return parse_error(std::string("unexpected character in ") + what + " version number \"" + std::string(part) +
                           "\" of \"" + std::string(whole) + "\"");
    if (part.size() > 1 && part[0] == '0')
        return parse_error(std::string("invalid leading zero in ") + what + " version number of \"" +
                           std::string(whole) + "\"");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size())
        return parse_error(std::string("value of ") + what + " version number of \"" + std::string(whole) +
                           "\" is too large");
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre_release, std::string_view whole)
{
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = part.find('.', start);
        std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty())
            return parse_error(std::string("empty identifier segment in ") + what + " of \"" + std::string(whole) +
                               "\"");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return parse_error(std::string("unexpected character in ") + what + " identifier \"" + std::string(id) +
                               "\" of \"" + std::string(whole) + "\"");
        if (pre_release && id.size() > 1 && id[0] == '0' && is_digits(id))
            return parse_error(std::string("invalid leading zero in pre-release identifier \"") + std::string(id) +
                               "\" of \"" + std::string(whole) + "\"");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string_view strip_zeros(std::string_view s)
{
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
}

// Numeric identifiers of any length compare by value: fewer significant digits is smaller, then text order.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b)
{
    std::string_view sa = strip_zeros(a), sb = strip_zeros(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b, bool count_leading_zeros)
{
    bool na = is_digits(a), nb = is_digits(b);
    if (na && nb) {
        auto by_value = compare_numeric(a, b);
        if (by_value != 0 || !count_leading_zeros) return by_value;
        // Equal value: fewer leading zeros (shorter text) is lower.
        return a.size() <=> b.size();
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   bool count_leading_zeros)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto c = compare_identifier(a[i], b[i], count_leading_zeros);
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text)
{
    if (text.empty()) return parse_error("empty string, expected a semver version");
    std::string_view rest = text;
    std::string_view build_part, pre_part;
    bool has_build = false, has_pre = false;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    std::string_view parts[3];
    std::size_t count = 0, start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        if (count == 3) return parse_error("unexpected extra version number in \"" + std::string(text) + "\"");
        parts[count++] = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    static constexpr const char* names[3] = {"major", "minor", "patch"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= count)
            return parse_error(std::string("unexpected end of input while parsing ") + names[i] +
                               " version number of \"" + std::string(text) + "\"");
        *fields[i] = ORVANE_TRY(parse_number(parts[i], names[i], text));
    }
    if (has_pre) v.pre_release = ORVANE_TRY(parse_identifiers(pre_part, true, text));
    if (has_build) v.build = ORVANE_TRY(parse_identifiers(build_part, false, text));
    return v;
}

std::string SemVer::to_string() const
{
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        if (ids.empty()) return;
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) out += '.';
            out += ids[i];
        }
    };
    join('-', pre_release);
    join('+', build);
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release is lower than the release itself.
    bool pa = !a.pre_release.empty(), pb = !b.pre_release.empty();
    if (pa != pb) return pa ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = compare_lists(a.pre_release, b.pre_release, false); c != 0) return c;
    return compare_lists(a.build, b.build, true);
}

std::string_view strip_leading_v(std::string_view text)
{
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace orvane
