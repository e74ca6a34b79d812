// Updater settings, the setup's preparation, the version rule and the filling of endpoint templates.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "config/configuration.hpp"
#include "update/check/check.hpp"
#include "update/check/updater_setup.hpp"
#include "update/net/http_client.hpp"

namespace orvane::update {
namespace {

constexpr const char* k_insecure_message = "The configured updater endpoint must use a secure protocol like `https`.";

// The endpoints of `settings`, parsed as the updater facility parses them at startup.
std::vector<url::Url> parsed(const config::UpdaterSettings& settings)
{
    auto endpoints = parse_update_endpoints(settings);
    EXPECT_TRUE(endpoints.has_value()) << endpoints.error().message;
    return endpoints.value_or(std::vector<url::Url>{});
}

config::Configuration configuration_with_endpoint(std::string endpoint)
{
    config::BuildValues values = config::compiled_build_values();
    values.update_endpoint = std::move(endpoint);
    auto c = config::Configuration::create(values);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

TEST(UpdaterSettings, ThisBuildsEndpointParses)
{
    auto c = config::compiled_configuration();
    ASSERT_TRUE(c.has_value());
    auto endpoints = parse_update_endpoints(c->updater());
    ASSERT_TRUE(endpoints.has_value()) << endpoints.error().message;
    ASSERT_EQ(endpoints->size(), 1u);
    EXPECT_EQ((*endpoints)[0].scheme(), "https");
    EXPECT_EQ((*endpoints)[0].host(), c->hosts().client_app_host);
    EXPECT_EQ(c->updater().switches, UpdateSwitches{});
}

TEST(UpdaterSettings, AnEndpointThatIsNotHttpsIsRejected)
{
    for (const char* endpoint : {"http://127.0.0.1:8080/latest.json", "ftp://updates.example/latest.json",
                                 "file:///tmp/latest.json", "HTTP://updates.example/latest.json"}) {
        SCOPED_TRACE(endpoint);
        auto c = configuration_with_endpoint(endpoint);
        auto s = parse_update_endpoints(c.updater());
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().kind, ErrorKind::Config);
        EXPECT_EQ(s.error().message, k_insecure_message);
    }
    // With insecure transport switched on, the same endpoint is accepted.
    config::BuildValues values = config::compiled_build_values();
    values.update_endpoint = "http://127.0.0.1:8080/latest.json";
    values.update_switches.insecure_transport = true;
    auto c = config::Configuration::create(values);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    EXPECT_TRUE(c->updater().switches.insecure_transport);
    auto s = parse_update_endpoints(c->updater());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ((*s)[0].scheme(), "http");
}

TEST(UpdaterSettings, SwitchesDefaultToOffAndReachTheSetup)
{
    EXPECT_EQ(config::compiled_build_values().update_switches, UpdateSwitches{});
    config::BuildValues values = config::compiled_build_values();
    values.update_switches.accept_invalid_certs = true;
    values.update_switches.require_signed_version = true;
    auto c = config::Configuration::create(values);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    auto f = prepare_updater_setup(*c, parsed(c->updater()), "/opt/orvane/orvane");
    ASSERT_TRUE(f.has_value()) << f.error().message;
    const UpdateSwitches& s = f->transport.switches;
    EXPECT_TRUE(s.accept_invalid_certs);
    EXPECT_TRUE(s.require_signed_version);
    EXPECT_FALSE(s.accept_invalid_hostnames);
    EXPECT_FALSE(s.allow_downgrades);
    EXPECT_FALSE(s.insecure_transport);
}

TEST(UpdaterSettings, AnEndpointThatIsNoUrlNamesTheProblem)
{
    for (const char* text : {"https://exa mple/", "not a url", ""}) {
        SCOPED_TRACE(text);
        auto s = parse_update_endpoints({.endpoints = {text}, .pubkey = "k"});
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().kind, ErrorKind::Config);
        EXPECT_TRUE(
            s.error().message.starts_with(std::string("the updater endpoint `") + text + "` is not a valid URL: "))
            << s.error().message;
    }
    // A later bad endpoint fails the whole list: the updater never starts with part of it.
    auto mixed = parse_update_endpoints({.endpoints = {"https://u.example/a", "http://u.example/b"}, .pubkey = "k"});
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error().message, k_insecure_message);
}

TEST(AppBundlePath, FollowsTheContentsMacOSRule)
{
    struct Case {
        const char* executable;
        const char* bundle;  // nullptr: the failure
    };
    const Case cases[] = {
        {"/Applications/Orvane.app/Contents/MacOS/Orvane", "/Applications/Orvane.app"},
        {"/opt/orvane/bin/orvane", "/opt/orvane/bin"},
        {"/orvane", "/"},
        {"/Contents/MacOS/orvane", "/"},
        {"/x/Contents/MacOS.d/orvane", "/x"},  // the rule looks at the text only
        {"orvane", nullptr},
        {"Contents/MacOS/orvane", nullptr},
        {"/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        auto p = app_bundle_path_for(c.executable);
        if (c.bundle) {
            ASSERT_TRUE(p.has_value()) << p.error().message;
            EXPECT_EQ(p->string(), c.bundle);
        } else {
            ASSERT_FALSE(p.has_value()) << p->string();
            EXPECT_EQ(p.error().message, "Failed to determine updater package extract path.");
        }
    }
}

TEST(PrepareUpdaterSetup, FillsEveryFieldFromTheConfiguration)
{
    auto c = config::compiled_configuration();
    ASSERT_TRUE(c.has_value());
    auto f = prepare_updater_setup(*c, parsed(c->updater()), "/Applications/Orvane.app/Contents/MacOS/Orvane");
    ASSERT_TRUE(f.has_value()) << f.error().message;
    ASSERT_EQ(f->endpoints.size(), 1u);
    EXPECT_EQ(f->endpoints[0].href(), parse_update_endpoints(c->updater())->at(0).href());
    EXPECT_EQ(f->public_key, c->updater().pubkey);
    EXPECT_EQ(f->current_version, c->version());
    EXPECT_EQ(f->transport.switches, UpdateSwitches{});
    EXPECT_FALSE(f->transport.test_ca_file.has_value());
    EXPECT_EQ(f->os_name, build_os_name());
    EXPECT_EQ(f->arch, build_arch());
    EXPECT_EQ(f->bundle_type, "app");
    EXPECT_EQ(f->app_bundle_path, "/Applications/Orvane.app");
    EXPECT_EQ(f->transport.user_agent, "orvane-updater/" + c->version_text());
    EXPECT_EQ(f->max_manifest_bytes, 1024u * 1024u);
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(f->os_name, "linux");
    EXPECT_EQ(f->arch, "x86_64");
#endif
}

TEST(PrepareUpdaterSetup, UsesTheRunningExecutableByDefault)
{
    auto c = config::compiled_configuration();
    ASSERT_TRUE(c.has_value());
    auto f = prepare_updater_setup(*c, parsed(c->updater()));
    ASSERT_TRUE(f.has_value()) << f.error().message;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(f->app_bundle_path, std::filesystem::path(std::string(buf, static_cast<std::size_t>(n))).parent_path());
}

TEST(PrepareUpdaterSetup, FailsWithoutEndpointsOrWithABadSetting)
{
    config::UpdaterSettings empty;
    empty.pubkey = "k";
    auto f = prepare_updater_setup({}, empty, SemVer{}, "/opt/orvane/orvane");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message, "Updater does not have any endpoints set.");

    // An insecure endpoint never reaches a setup: parsing it fails.
    auto insecure = parse_update_endpoints(configuration_with_endpoint("http://u.example/a").updater());
    ASSERT_FALSE(insecure.has_value());
    EXPECT_EQ(insecure.error().message, k_insecure_message);

    const config::UpdaterSettings s{.endpoints = {"https://u.example/a"}, .pubkey = "k"};
    auto no_parent = prepare_updater_setup(parsed(s), s, SemVer{}, "orvane");
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_EQ(no_parent.error().message, "Failed to determine updater package extract path.");
}

ReleaseManifest announcing(const char* version)
{
    ReleaseManifest m;
    m.version = *SemVer::parse(version);
    return m;
}

TEST(VersionRule, NewerByDefaultAnyDifferenceWithDowngradesAllowed)
{
    struct Case {
        const char* announced;
        bool newer_rule;
        bool downgrade_rule;
    };
    const Case cases[] = {
        {"0.1.5", false, false}, {"0.1.6-beta.1", true, true}, {"0.1.5+1", true, true},
        {"0.1.4", false, true},  {"0.1.5-rc.1", false, true},  {"1.0.0", true, true},
    };
    const SemVer current = *SemVer::parse("0.1.5");
    UpdateSwitches downgrades;
    downgrades.allow_downgrades = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        EXPECT_EQ(default_version_rule(UpdateSwitches{})(current, announcing(c.announced)), c.newer_rule);
        EXPECT_EQ(default_version_rule(downgrades)(current, announcing(c.announced)), c.downgrade_rule);
    }
}

UpdaterSetup setup(const char* endpoint, const char* version = "0.1.5")
{
    const config::UpdaterSettings settings{.endpoints = {endpoint}, .pubkey = "k"};
    auto f = prepare_updater_setup(parsed(settings), settings, *SemVer::parse(version), "/opt/orvane/orvane");
    EXPECT_TRUE(f.has_value());
    f->os_name = "darwin";
    f->arch = "aarch64";
    f->bundle_type = "app";
    return std::move(*f);
}

TEST(EndpointTemplate, PlaceholdersAreFilledInPathAndQuery)
{
    struct Case {
        const char* endpoint;
        const char* version;
        const char* filled;
    };
    const Case cases[] = {
        {"https://u.example/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}", "0.1.5",
         "https://u.example/desktop/latest.json?target=darwin&arch=aarch64&current=0.1.5"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}", "0.1.5",
         "https://u.example/darwin/aarch64/0.1.5"},
        {"https://u.example/{{target}}-{{arch}}-{{bundle_type}}.json?b={{bundle_type}}", "0.1.5",
         "https://u.example/darwin-aarch64-app.json?b=app"},
        {"https://u.example/{{current_version}}?current={{current_version}}", "1.2.3+build.7",
         "https://u.example/1.2.3%2Bbuild.7?current=1.2.3%2Bbuild.7"},
        {"https://u.example/latest.json?current={{current_version}}", "1.0.0-rc.1+exp.sha.5114f85",
         "https://u.example/latest.json?current=1.0.0-rc.1%2Bexp.sha.5114f85"},
        {"https://u.example/latest.json?unknown={{unknown}}&t={{target}}{{target}}", "0.1.5",
         "https://u.example/latest.json?unknown={{unknown}}&t=darwindarwin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        UpdaterSetup f = setup(c.endpoint, c.version);
        EXPECT_EQ(fill_endpoint_template(f.endpoints[0].href(), f), c.filled);
    }
}

TEST(EndpointTemplate, ReplacementsHappenInTheDocumentedOrder)
{
    // A value inserted earlier is itself subject to the later replacements, never the other way round.
    UpdaterSetup f = setup("https://u.example/x?t={{target}}&a={{arch}}");
    f.os_name = "os-{{arch}}";
    f.arch = "arch-{{target}}";
    EXPECT_EQ(fill_endpoint_template(f.endpoints[0].href(), f),
              "https://u.example/x?t=os-arch-{{target}}&a=arch-{{target}}");
}

TEST(EndpointTemplate, CurrentVersionEncodesPlusAndControlCharacters)
{
    EXPECT_EQ(encode_current_version(*SemVer::parse("0.1.5")), "0.1.5");
    EXPECT_EQ(encode_current_version(*SemVer::parse("1.2.3+build.7")), "1.2.3%2Bbuild.7");
    EXPECT_EQ(encode_current_version(*SemVer::parse("1.2.3-a-b+c-d")), "1.2.3-a-b%2Bc-d");
    SemVer odd = *SemVer::parse("1.0.0");
    odd.build = {std::string("a\x01z\x1f\x7f", 5)};  // not parseable, but the encoder must still be safe
    EXPECT_EQ(encode_current_version(odd), "1.0.0%2Ba%01z%1F%7F");
}

TEST(PlatformKeys, TriedWithBundleTypeFirst)
{
    UpdaterSetup f = setup("https://u.example/a");
    EXPECT_EQ(platform_keys(f), (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
}

TEST(CheckWithoutNetwork, FailsAtOnceWhenTheFilledUrlDoesNotParseOrTheClientCannotBeBuilt)
{
    // The host placeholder becomes a host with a blank, which the URL parser refuses.
    UpdaterSetup bad_host = setup("https://{{target}}.u.example/a");
    bad_host.os_name = "da rwin";
    auto r = check_for_update(bad_host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Parse);
    EXPECT_EQ(r.error().message, url::Url::parse("https://da rwin.u.example/a").error().message);

    UpdaterSetup bad_ca = setup("https://u.example/a");
    bad_ca.transport.test_ca_file = "/nonexistent/ca.pem";
    auto p = check_for_update(bad_ca);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, ErrorKind::Config);
    EXPECT_EQ(p.error().message, "cannot read CA file /nonexistent/ca.pem: No such file or directory");
}

TEST(ReasonPhrase, StandardPhrasesAndTheUnknownMarker)
{
    const std::pair<int, const char*> cases[] = {
        {200, "OK"},
        {204, "No Content"},
        {302, "Found"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {418, "I'm a teapot"},
        {500, "Internal Server Error"},
        {599, "<unknown status code>"},
        {0, "<unknown status code>"},
        {299, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace orvane::update
