#include "config/configuration.hpp"

#include <gtest/gtest.h>

#include "config/build_settings.hpp"

namespace orvane::config {
namespace {

TEST(Configuration, CompiledRecordHoldsThisBuildsValues)
{
    auto c = compiled_configuration();
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->product_name(), "Orvane");
    EXPECT_EQ(c->version_text(), "0.1.5");
    EXPECT_EQ(c->version().to_string(), "0.1.5");
    EXPECT_EQ(c->bundle_identifier(), "example.orvane.desktop");
    EXPECT_EQ(c->hosts().client_app_origin, "https://app.orvane.example");
    EXPECT_EQ(c->hosts().admin_app_origin, "https://admin.orvane.example");
    EXPECT_EQ(c->hosts().client_app_host, "app.orvane.example");
    EXPECT_EQ(c->navigation_hosts().asset_host, "orvane.localhost");
    EXPECT_EQ(k_icon_set[0], "icons/32x32.png");
    EXPECT_EQ(k_icon_set[4], "icons/icon.ico");
}

TEST(Configuration, PolicyIsOneLineEndingWithTheClientOrigin)
{
    auto c = compiled_configuration();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src https://app.orvane.example");
}

TEST(Configuration, UpdaterSettingsHaveOneEndpointOnThePolicysHost)
{
    auto c = compiled_configuration();
    ASSERT_TRUE(c);
    const UpdaterSettings& updater = c->updater();
    ASSERT_EQ(updater.endpoints.size(), 1u);
    EXPECT_EQ(
        updater.endpoints[0],
        "https://app.orvane.example/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}");
    const std::string connect_src = c->content_security_policy().substr(c->content_security_policy().rfind(' ') + 1);
    EXPECT_EQ(connect_src, "https://" + c->hosts().client_app_host);
    EXPECT_EQ(updater.pubkey.size(), 152u);
    EXPECT_EQ(updater.pubkey, build::update_pubkey);
    EXPECT_EQ(updater.switches, UpdateSwitches{});
}

TEST(Configuration, BuiltFromOtherValuesFollowsThem)
{
    BuildValues v = compiled_build_values();
    v.client_app_origin = "https://app.example.net";
    v.admin_app_origin = "https://ops.example.net";
    auto c = Configuration::create(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->content_security_policy().substr(c->content_security_policy().find("connect-src")),
              "connect-src https://app.example.net");
    EXPECT_EQ(c->updater().endpoints[0].rfind("https://app.example.net/desktop/", 0), 0u);
    EXPECT_EQ(c->hosts().admin_app_host, "ops.example.net");
}

TEST(Configuration, VersionThatDoesNotParseFails)
{
    // In turn: nothing, a missing patch number, a leading v, an empty pre-release, a leading zero,
    // and a trailing blank. No record is produced for them.
    for (const char* bad : {"", "0.1", "v0.1.5", "0.1.5-", "01.1.5", "0.1.5 "}) {
        BuildValues v = compiled_build_values();
        v.version = bad;
        auto c = Configuration::create(v);
        ASSERT_FALSE(c) << bad;
        EXPECT_EQ(c.error().kind, ErrorKind::Config);
        EXPECT_NE(c.error().message.find("not a semantic version"), std::string::npos) << c.error().message;
    }
}

}  // namespace
}  // namespace orvane::config
