#include "assets/assets.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "config/configuration.hpp"

namespace orvane::assets {
namespace {

std::string read_source(const std::string& relative)
{
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(std::string_view bytes)
{
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string configured_csp()
{
    auto config = config::compiled_configuration();
    EXPECT_TRUE(config.has_value());
    return config ? config->content_security_policy() : std::string();
}

std::string header(const AssetResponse& r, std::string_view name)
{
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

// The loader sources as the build substitutes them: only the client app origin placeholder changes.
std::string expected_contents(std::string_view key)
{
    std::string text = read_source("loader" + std::string(key));
    const std::string placeholder = "@ORVANE_CLIENT_APP_ORIGIN@";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), build::client_app_origin);
    return text;
}

TEST(EmbeddedTable, HoldsTheFourLoaderFilesWithTheirTypesAndContents)
{
    struct Expected {
        std::string_view key;
        std::string_view content_type;
    };
    const Expected expected[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/loader.css", "text/css; charset=utf-8"},
        {"/loader.js", "text/javascript; charset=utf-8"},
        {"/mark.png", "image/png"},
    };
    auto files = embedded_files();
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].key);
        EXPECT_EQ(files[i].key, expected[i].key);
        EXPECT_EQ(files[i].content_type, expected[i].content_type);
        EXPECT_TRUE(files[i].inline_script_digests.empty());
        // Stored compressed, and worth it for the text files.
        EXPECT_LT(files[i].compressed.size(), files[i].size);
        auto body = decompress(files[i]);
        ASSERT_TRUE(body.has_value()) << body.error().message;
        EXPECT_EQ(*body, expected_contents(files[i].key));
    }
}

TEST(EmbeddedTable, ScriptCarriesTheClientAppOriginFromTheBuildSettings)
{
    auto js = resolve_asset("/loader.js", "");
    ASSERT_TRUE(js.has_value());
    EXPECT_NE(js->body.find("const APP = \"" + std::string(build::client_app_origin) + "/\";"), std::string::npos);
    for (auto key : {"/index.html", "/loader.css", "/loader.js"}) {
        auto r = resolve_asset(key, "");
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(std::regex_search(r->body, std::regex("@[A-Z0-9_]+@")))
            << key << " still holds a build placeholder";
    }
}

TEST(EmbeddedTable, MarkIsA256SquareEightBitRgbPng)
{
    auto mark = resolve_asset("/mark.png", "");
    ASSERT_TRUE(mark.has_value());
    const std::string& png = mark->body;
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // colour type: RGB, no alpha
}

TEST(EmbeddedTable, CorruptDataIsAnErrorNotAShortFile)
{
    const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    EmbeddedFile bad{"/bad.js", "text/javascript", garbage, 100, {}};
    auto r = decompress(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("/bad.js"), std::string::npos);

    // A valid stream of another file under a wrong size is just as corrupt.
    EmbeddedFile resized = embedded_files()[0];
    resized.size += 1;
    EXPECT_FALSE(decompress(resized).has_value());
}

TEST(ScriptDigests, AreTheSha256OfTheServedScriptBytes)
{
    auto js = resolve_asset("/loader.js", "");
    ASSERT_TRUE(js.has_value());
    ASSERT_EQ(script_digests().size(), 1u);
    EXPECT_EQ(script_digests()[0], sha256_source(js->body));
}

TEST(ContentSecurityPolicy, HtmlGetsTheConfiguredPolicyWithTheScriptDigestOthersGetNoHeader)
{
    const std::string csp = configured_csp();
    auto js = resolve_asset("/loader.js", csp);
    ASSERT_TRUE(js.has_value());
    const std::string origin(build::client_app_origin);

    auto page = resolve_asset("/index.html", csp);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(header(*page, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' " + sha256_source(js->body) +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src " + origin);
    EXPECT_EQ(page->headers.size(), 1u);

    for (auto key : {"/loader.css", "/loader.js", "/mark.png"}) {
        auto r = resolve_asset(key, csp);
        ASSERT_TRUE(r.has_value()) << key;
        EXPECT_TRUE(r->headers.empty()) << key;
    }
}

TEST(ContentSecurityPolicy, BuilderAddsHashesToScriptSrcOnly)
{
    const std::string_view one[] = {"'sha256-A='"};
    const std::string_view two[] = {"'sha256-A='", "'sha256-B='"};
    struct Case {
        const char* name;
        std::string_view policy;
        std::span<const std::string_view> hashes;
        std::string_view expected;
    };
    const Case cases[] = {
        {"middle directive", "default-src 'self'; script-src 'self'; img-src 'self'", one,
         "default-src 'self'; script-src 'self' 'sha256-A='; img-src 'self'"},
        {"first directive", "script-src 'self'; default-src 'none'", one,
         "script-src 'self' 'sha256-A='; default-src 'none'"},
        {"last, no semicolon", "default-src 'self'; script-src 'self'", one,
         "default-src 'self'; script-src 'self' 'sha256-A='"},
        {"trailing semicolon kept", "script-src 'self';", one, "script-src 'self' 'sha256-A=';"},
        {"blanks around kept", "default-src 'self';  script-src  'self'  ; img-src *", one,
         "default-src 'self';  script-src  'self' 'sha256-A='  ; img-src *"},
        {"name in any case", "SCRIPT-SRC 'self'", one, "SCRIPT-SRC 'self' 'sha256-A='"},
        {"no sources yet", "script-src; img-src *", one, "script-src 'sha256-A='; img-src *"},
        {"several hashes in order", "script-src 'self'", two, "script-src 'self' 'sha256-A=' 'sha256-B='"},
        {"only the first of two", "script-src 'self'; script-src 'none'", one,
         "script-src 'self' 'sha256-A='; script-src 'none'"},
        {"similar names untouched", "script-src-elem 'self'; script-src-attr 'none'", one,
         "script-src-elem 'self'; script-src-attr 'none'"},
        {"no script-src", "default-src 'self'; img-src *", one, "default-src 'self'; img-src *"},
        {"no hashes", "script-src 'self'", {}, "script-src 'self'"},
        {"empty policy", "", one, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(build_content_security_policy(c.policy, c.hashes), c.expected) << c.name;
}

TEST(Resolver, ServesExactKeysAndIgnoresAnAttachedQueryOrFragment)
{
    const char* found[] = {"/index.html",         "/loader.css",    "/loader.js", "/mark.png",
                           "/index.html?lang=sk", "/loader.js#top", "/mark.png?#"};
    for (auto path : found) {
        auto r = resolve_asset(path, "default-src 'self'");
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_FALSE(r->body.empty()) << path;
    }
    auto page = resolve_asset("/index.html?x=1", "script-src 'self'");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_NE(header(*page, "Content-Security-Policy").find("'sha256-"), std::string::npos);
}

TEST(Resolver, EverythingElseIsNotFound)
{
    const char* not_found[] = {
        "",
        "/",
        "index.html",
        "//index.html",
        "/./index.html",
        "/../index.html",
        "/x/../index.html",
        "/../../etc/passwd",
        "/%2e%2e/%2e%2e/etc/passwd",
        "/%2E%2E/index.html",
        "/%2findex.html",
        "%2Findex.html",
        "/index%2ehtml",
        "/index.html/",
        "/index.html/.",
        "\\index.html",
        "/\\index.html",
        "/INDEX.HTML",
        "/Index.html",
        "/index.htm",
        "/index.html%00",
        "/loader",
        "/loader/",
        "/loader/index.html",
        "/icons/32x32.png",
        "/mark.png.br",
        " /index.html",
        "/index.html ",
        "?/index.html",
        "#/index.html",
        "/etc/passwd",
        "/proc/self/environ",
    };
    for (auto path : not_found) EXPECT_FALSE(resolve_asset(path, "").has_value()) << '"' << path << '"';
    // An embedded NUL is part of the path, not its end.
    EXPECT_FALSE(resolve_asset(std::string_view("/index.html\0", 12), "").has_value());
}

}  // namespace
}  // namespace orvane::assets
