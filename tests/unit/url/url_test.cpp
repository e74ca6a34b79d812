/*
 * Table-driven checks of the URL parser and the percent decoder. Most tests feed their rows to
 * Url::parse, assert that the result holds a value or an error as the row expects, and then
 * compare accessors, serialised text or the error with the expected columns. The result has to be
 * tested before it is dereferenced, because it holds either a URL or an error. A base URL goes in
 * by pointer and has to outlive the parse calls that use it. One test feeds hostile bytes and very
 * long input, and demands a stable round trip instead of a fixed answer.
 */
#include "url/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orvane::url {
namespace {

using namespace std::string_literals;

struct ComponentCase {
    const char* input;
    std::optional<std::string_view> host;
    // Also std::nullopt when the port written is the scheme's default: https with 443 gives no
    // port, https with 80 gives 80.
    std::optional<std::uint16_t> port;
    std::string_view username;
    std::string_view password;
    std::string_view pathname;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Absent and empty are different answers: "?" is an empty query, no "?" is none; "sc:" has no host but
// "sc://" has an empty one.
TEST(Url, AccessorsTellAbsentFromEmpty)
{
    const ComponentCase cases[] = {
        {"https://h/", "h", std::nullopt, "", "", "/", std::nullopt, std::nullopt},
        {"https://h/?", "h", std::nullopt, "", "", "/", "", std::nullopt},
        {"https://h/#", "h", std::nullopt, "", "", "/", std::nullopt, ""},
        {"https://h/?#", "h", std::nullopt, "", "", "/", "", ""},
        {"https://h/p?q=1#f", "h", std::nullopt, "", "", "/p", "q=1", "f"},
        {"https://h:443/", "h", std::nullopt, "", "", "/", std::nullopt, std::nullopt},
        {"https://h:0443/", "h", std::nullopt, "", "", "/", std::nullopt, std::nullopt},
        {"https://h:80/", "h", 80, "", "", "/", std::nullopt, std::nullopt},
        {"http://h:65535", "h", 65535, "", "", "/", std::nullopt, std::nullopt},
        {"https://h:/", "h", std::nullopt, "", "", "/", std::nullopt, std::nullopt},
        {"http://u:@h/", "h", std::nullopt, "u", "", "/", std::nullopt, std::nullopt},
        {"http://:p@h/", "h", std::nullopt, "", "p", "/", std::nullopt, std::nullopt},
        {"http://u:p@h:81/x", "h", 81, "u", "p", "/x", std::nullopt, std::nullopt},
        {"sc:", std::nullopt, std::nullopt, "", "", "", std::nullopt, std::nullopt},
        {"sc://", "", std::nullopt, "", "", "", std::nullopt, std::nullopt},
        {"sc:/a//b", std::nullopt, std::nullopt, "", "", "/a//b", std::nullopt, std::nullopt},
        {"file:///x", "", std::nullopt, "", "", "/x", std::nullopt, std::nullopt},
        {"file://localhost/x", "", std::nullopt, "", "", "/x", std::nullopt, std::nullopt},
        {"mailto:a@b?subject=x", std::nullopt, std::nullopt, "", "", "a@b", "subject=x", std::nullopt},
        {"about:blank", std::nullopt, std::nullopt, "", "", "blank", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the input to any failure reported in this pass of the loop, so the comparisons
        // below need not name the row themselves.
        SCOPED_TRACE(c.input);
        auto u = Url::parse(c.input);
        // ASSERT leaves the whole test at the first row that does not parse, which keeps the
        // accessors below from reading a URL that is not there.
        ASSERT_TRUE(u) << u.error().message;
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->username(), c.username);
        EXPECT_EQ(u->password(), c.password);
        EXPECT_EQ(u->pathname(), c.pathname);
        EXPECT_EQ(u->query(), c.query);
        EXPECT_EQ(u->fragment(), c.fragment);
    }
}

TEST(Url, SchemeKindsAndOrigins)
{
    // The expected origin is text: "null" is the four-letter serialisation of an opaque origin,
    // not a null pointer.
    struct Case {
        const char* input;
        std::string_view scheme;
        bool special;
        bool opaque_path;
        const char* origin;
    };
    // Being special and having an origin are separate matters: file is special, yet its origin is
    // "null". A blob URL takes its origin from the URL inside it, so the https one keeps host and
    // port 444, while an inner file URL or garbage gives "null". Scheme and host come out in lower
    // case.
    const Case cases[] = {
        {"HTTPS://App.Orvane.Example:8443/x", "https", true, false, "https://app.orvane.example:8443"},
        {"http://h:80/", "http", true, false, "http://h"},
        {"wss://h/", "wss", true, false, "wss://h"},
        {"file:///etc/passwd", "file", true, false, "null"},
        {"blob:https://app.orvane.example:444/0f3c", "blob", false, true, "https://app.orvane.example:444"},
        {"blob:file:///x", "blob", false, true, "null"},
        {"blob:garbage", "blob", false, true, "null"},
        {"data:text/plain,x", "data", false, true, "null"},
        {"orvane://localhost/index.html", "orvane", false, false, "null"},
        {"Mailto:x@y", "mailto", false, true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = Url::parse(c.input);
        ASSERT_TRUE(u) << u.error().message;
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->is_special(), c.special);
        EXPECT_EQ(u->has_opaque_path(), c.opaque_path);
        EXPECT_EQ(u->origin(), c.origin);
    }
}

TEST(Url, ResolvesAgainstABase)
{
    // The base has a directory path, a query and a fragment, so that the rows can show which of
    // them survive: "?x" replaces the query, "#g" keeps it, and the empty reference keeps the
    // query but drops the fragment.
    auto base = Url::parse("https://app.orvane.example/a/b/c?q#f");
    ASSERT_TRUE(base);
    // For "../d" the last segment c goes first, then b, leaving /a/d; climbing past the root stops
    // at the root. "%2e%2E" counts as "..", and backslashes count as slashes here. "https:x"
    // shares the base's scheme and is resolved as a relative path, whereas "http:x" does not and
    // so takes x as its host.
    const std::pair<const char*, const char*> cases[] = {
        {"d", "https://app.orvane.example/a/b/d"},
        {"../d", "https://app.orvane.example/a/d"},
        {"../../../../d", "https://app.orvane.example/d"},
        {"%2e%2E/d", "https://app.orvane.example/a/d"},
        {"./", "https://app.orvane.example/a/b/"},
        {"?x", "https://app.orvane.example/a/b/c?x"},
        {"#g", "https://app.orvane.example/a/b/c?q#g"},
        {"", "https://app.orvane.example/a/b/c?q"},
        {"//evil.net/x", "https://evil.net/x"},
        {"\\\\evil.net\\x", "https://evil.net/x"},
        {"/\\evil.net", "https://evil.net/"},
        {"http:x", "http://x/"},
        {"https:x", "https://app.orvane.example/a/b/x"},
        {"mailto:a@b", "mailto:a@b"},
    };
    for (const auto& [input, href] : cases) {
        auto u = Url::parse(input, &*base);
        ASSERT_TRUE(u) << input << ": " << u.error().message;
        EXPECT_EQ(u->href(), href) << input;
    }
}

TEST(Url, FailuresAreParseErrorsWithTheReason)
{
    // This URL parses well but has an opaque path, so "x" cannot be resolved against it and fails
    // just as it would with no base.
    auto opaque_base = Url::parse("mailto:a@b");
    ASSERT_TRUE(opaque_base);
    struct Case {
        const char* input;
        const Url* base;
        const char* message;
    };
    // Several rows sit one step past a limit: port 65536 after the accepted 65535, nine IPv6
    // groups where eight fit, and 0x100000000, which needs 33 bits. "a.09" is judged as IPv4
    // because its last label is numeric, and 9 is no octal digit.
    const Case cases[] = {
        {"", nullptr, "relative URL without a base"},
        {"/path", nullptr, "relative URL without a base"},
        {"app.orvane.example", nullptr, "relative URL without a base"},
        {"x", &*opaque_base, "relative URL without a base"},
        {"https://", nullptr, "missing host"},
        {"https://user@/", nullptr, "missing host"},
        {"sc://:1/", nullptr, "missing host"},
        {"https://exa mple.com/", nullptr, "invalid host"},
        {"https://a<b/", nullptr, "invalid host"},
        {"https://%00/", nullptr, "invalid host"},
        {"https://xn--a/", nullptr, "invalid host"},
        {"sc://a b/", nullptr, "invalid host"},
        {"https://h:65536/", nullptr, "invalid port"},
        {"https://h:99999999999999999999/", nullptr, "invalid port"},
        {"https://h:8o/", nullptr, "invalid port"},
        {"https://[::1/", nullptr, "invalid IPv6 address"},
        {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        {"https://[::1.2.3.256]/", nullptr, "invalid IPv6 address"},
        {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
        {"https://256.0.0.1/", nullptr, "invalid IPv4 address"},
        {"https://0x100000000/", nullptr, "invalid IPv4 address"},
        {"https://a.09/", nullptr, "invalid IPv4 address"},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.input, c.base);
        // The streamed text is evaluated only if the assertion fails, that is, when u does hold a
        // URL, so href() is never called on an error.
        ASSERT_FALSE(u) << c.input << " parsed as " << u->href();
        EXPECT_EQ(u.error().kind, ErrorKind::Parse) << c.input;
        EXPECT_EQ(u.error().message, c.message) << c.input;
    }
}

TEST(Url, HostForms)
{
    // The last number of a short IPv4 form fills the remaining bytes: 0x7f.1 is 127 and then 1
    // spread over three bytes. 2130706433 is 127 * 2^24 + 1. In IPv6 the longer zero run is
    // shortened, so three zeros become "::" and the pair stays. One literal is split after \xBC
    // because the c that follows would otherwise be read as part of the hex escape.
    const std::pair<const char*, const char*> cases[] = {
        {"https://0x7f.1/", "127.0.0.1"},
        {"https://2130706433/", "127.0.0.1"},
        {"https://0177.0.0.1/", "127.0.0.1"},
        {"https://127.1./", "127.0.0.1"},
        {"https://[0:0:0:0:0:0:0:1]/", "[::1]"},
        {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"https://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
        {"https://B\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example"},
        {"https://%42%C3%BCcher.example/", "xn--bcher-kva.example"},
        {"https://app\xE3\x80\x82orvane.example/", "app.orvane.example"},
        {"https://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
        {"https://fa\xC3\x9F.example/", "xn--fa-hia.example"},  // non-transitional: sharp s stays
        {"sc://H%C3%BC/", "H%C3%BC"},                           // opaque hosts are not mapped
        {"sc://\xC3\xBC/", "%C3%BC"},
    };
    for (const auto& [input, host] : cases) {
        auto u = Url::parse(input);
        ASSERT_TRUE(u) << input << ": " << u.error().message;
        EXPECT_EQ(u->host(), host) << input;
    }
}

// Whatever the bytes, the parser answers with a URL or an error, and a URL it produced reads back as itself.
TEST(Url, OddInputNeitherCrashesNorDrifts)
{
    // The elements are std::string and the literals carry the s suffix because some contain NUL
    // bytes, at which a const char* would end.
    const std::string cases[] = {
        "https://h/\x80\xFF"s,      // invalid UTF-8 becomes U+FFFD
        "https://h/\xED\xA0\x80"s,  // an encoded surrogate is not UTF-8 either
        "https://h/a\0b"s,
        "\0\0https://h/"s,
        " \t\n https://h/a\tb\nc \x01"s,
        "https://h/" + std::string(100000, '.') + "/x",
        "https://h/" + std::string(3000, '\xC3'),
        "https://h/" +
            [] {
                // 5000 steps up from the root, 15000 bytes of path that must collapse without
                // trouble.
                std::string s;
                for (int i = 0; i < 5000; ++i) s += "../";
                return s;
            }(),
        "https://[" + std::string(5000, ':') + "]/",
        "https://" + std::string(70000, 'a') + "/",
        "https://" + std::string(300, '\xE2') + "/",
        "file:C|/..//../x",
        "file://C:/../..",
        "sc:/.//x",
        "web+demo:/.//not-a-host/",
        "http://1.2.3.4.5.6.7.8.9.10/",
        "https://0x" + std::string(40, 'f') + "/",
        "a:" + std::string(200000, '%'),
    };
    for (const auto& input : cases) {
        auto u = Url::parse(input);
        // A refusal is as good as a URL here, provided that it is a parse error with a message.
        if (!u) {
            EXPECT_EQ(u.error().kind, ErrorKind::Parse);
            EXPECT_FALSE(u.error().message.empty());
            continue;
        }
        auto again = Url::parse(u->href());
        // The text is cut to 200 bytes so that a failure on a huge row does not flood the log.
        ASSERT_TRUE(again) << u->href().substr(0, 200) << ": " << again.error().message;
        EXPECT_EQ(again->href(), u->href());
    }
    // The loop checks only that results agree with themselves, so these lines fix actual values
    // for some of its rows.
    EXPECT_EQ(Url::parse("https://h/\x80"s)->pathname(), "/%EF%BF%BD");
    EXPECT_EQ(Url::parse(" \t\n https://h/a\tb\nc \x01"s)->href(), "https://h/abc");
    EXPECT_EQ(Url::parse("https://h/a\0b"s)->pathname(), "/a%00b");
    // The drive letter becomes the first path segment, and ".." does not remove it.
    EXPECT_EQ(Url::parse("file://C:/../..")->href(), "file:///C:/");
    // The "/." must stay in the text: without it the path "//not-a-host/" would be read back as a
    // host.
    EXPECT_EQ(Url::parse("web+demo:/.//not-a-host/")->href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(Url::parse("web+demo:/.//not-a-host/")->host(), std::nullopt);
}

TEST(Url, EqualityIsBySerialisation)
{
    // Scheme and host case, the default port and dot segments disappear in parsing: /a/./b/../c
    // becomes /a/c.
    EXPECT_EQ(*Url::parse("HTTPS://App.Orvane.Example:443/a/./b/../c"), *Url::parse("https://app.orvane.example/a/c"));
    EXPECT_NE(*Url::parse("https://app.orvane.example/a"), *Url::parse("https://app.orvane.example/a/"));
}

TEST(PercentDecode, DecodesValidEscapesOnly)
{
    // A malformed escape stays as it is, and scanning goes on right after its percent sign: in
    // "%%41" the first % is kept and "%41" becomes A. The "%00" row expects a one-byte string
    // holding NUL, hence the s suffix.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", ""},     {"a%20b", "a b"},     {"%41%4a%4A", "AJJ"}, {"%C3%BC", "\xC3\xBC"}, {"%00", "\0"s},   {"%", "%"},
        {"%4", "%4"}, {"%zz%4g", "%zz%4g"}, {"%%41", "%A"},       {"100%", "100%"},       {"%2e%2E", ".."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace orvane::url
