// Semantic versions: what parses, how it is written back, and the order the update decision relies on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/semver.hpp"

namespace orvane {
namespace {

struct ParseCase {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

TEST(SemVerParse, AcceptsValidVersionsAndWritesThemBackUnchanged)
{
    const ParseCase cases[] = {
        {"0.1.5", 0, 1, 5, {}, {}},
        {"1.2.3-beta.1+build.7", 1, 2, 3, {"beta", "1"}, {"build", "7"}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are allowed in build metadata
        {"1.0.0+build-1", 1, 0, 0, {}, {"build-1"}},
        {"1.0.0-rc-1+b", 1, 0, 0, {"rc-1"}, {"b"}},
        {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre_release, c.pre_release);
        EXPECT_EQ(v->build, c.build);
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(SemVerParse, RejectsMalformedVersionsWithAParseError)
{
    const char* cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-01",
        "1.2.3-a..b",
        "1.2.3-a_b",
        "1.2.3+a+b",
        "v1.2.3",
        "V1.0.0",
        " 1.2.3",
        "1.2.3 ",
        "1.2.-3",
        "a.b.c",
        "-1.2.3",
        "1..3",
        "18446744073709551616.0.0",
        "1.2.3-beta+",
        "1.2.3+é",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto v = SemVer::parse(text);
        ASSERT_FALSE(v.has_value()) << "parsed as " << v->to_string();
        EXPECT_EQ(v.error().kind, ErrorKind::Parse);
        EXPECT_FALSE(v.error().message.empty());
    }
}

TEST(SemVerParse, StripLeadingVRemovesOnlyLowerCaseV)
{
    EXPECT_EQ(strip_leading_v("v1.0.0"), "1.0.0");
    EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
    EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
    EXPECT_EQ(strip_leading_v("1.0.0-v1"), "1.0.0-v1");
    EXPECT_EQ(strip_leading_v("vvv"), "");
}

SemVer v(const char* text)
{
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

// Each list is strictly increasing; every pair is checked in both directions.
TEST(SemVerOrder, ChainsAreStrictlyIncreasing)
{
    const std::vector<std::vector<const char*>> chains = {
        // The update decision's own examples.
        {"0.1.4", "0.1.5", "0.1.5+1", "0.1.6-beta.1", "0.1.6"},
        // SemVer 2.0.0's precedence example.
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        // Numbers compare numerically, not as text.
        {"1.9.0", "1.10.0", "2.0.0", "10.0.0"},
        {"1.0.0-2", "1.0.0-10", "1.0.0-a"},
        // The pre-release decides before the build metadata does.
        {"1.0.0-rc.1+zzz", "1.0.0"},
        // Build metadata: none lowest; numeric by value, fewer leading zeros lower at equal value; numeric below
        // alphanumeric; ASCII order; a prefix is lower.
        {"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10", "1.0.0+999",
         "1.0.0+Z", "1.0.0+a", "1.0.0+a.1", "1.0.0+a.b", "1.0.0+b"},
        {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},
    };
    for (const auto& chain : chains) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            for (std::size_t j = i + 1; j < chain.size(); ++j) {
                SCOPED_TRACE(std::string(chain[i]) + " < " + chain[j]);
                EXPECT_TRUE(v(chain[i]) < v(chain[j]));
                EXPECT_TRUE(v(chain[j]) > v(chain[i]));
                EXPECT_NE(v(chain[i]), v(chain[j]));
            }
            EXPECT_EQ(v(chain[i]) <=> v(chain[i]), std::strong_ordering::equal);
        }
    }
}

}  // namespace
}  // namespace orvane
