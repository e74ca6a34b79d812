// check_for_update against the stand-in server over real HTTPS on loopback, trusting a test CA.

#include <gtest/gtest.h>

#include <string>

#include "config/configuration.hpp"
#include "standin_fixture.hpp"
#include "update/check/check.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

const json k_good_manifest = {
    {"version", "0.2.0"},
    {"notes", "Better"},
    {"pub_date", "2024-05-01T10:00:00Z"},
    {"url", "https://storage.test/orvane-0.2.0.tar.gz"},
    {"signature", "c2lnbmF0dXJl"},
};

class CheckTest : public test::StandinSuite {
protected:
    // A setup for endpoint templates on the stand-in server ("{origin}" stands for its origin), as a
    // darwin/aarch64 machine running `version` would prepare it.
    static UpdaterSetup setup(std::vector<std::string> endpoints, const char* version = "0.1.5")
    {
        config::UpdaterSettings settings{.pubkey = "a2V5"};
        for (auto& e : endpoints) {
            if (auto at = e.find("{origin}"); at != std::string::npos) e.replace(at, 8, s_server->origin());
            settings.endpoints.push_back(e);
        }
        auto parsed = parse_update_endpoints(settings);
        EXPECT_TRUE(parsed) << parsed.error().message;
        auto f = prepare_updater_setup(std::move(*parsed), settings, *SemVer::parse(version),
                                       "/Applications/Orvane.app/Contents/MacOS/Orvane");
        EXPECT_TRUE(f) << f.error().message;
        f->os_name = "darwin";
        f->arch = "aarch64";
        f->transport.test_ca_file = s_certs.ca.string();
        return std::move(*f);
    }

    static std::vector<std::string> requested_paths()
    {
        std::vector<std::string> out;
        for (const auto& r : s_server->requests()) out.push_back(r["path"].get<std::string>());
        return out;
    }
};

TEST_F(CheckTest, ThisBuildsRequestGoesToTheLatestJsonPathWithTheQueryKeysInOrder)
{
    // This build's own settings, with the client app host pointed at the stand-in server.
    config::BuildValues values = config::compiled_build_values();
    values.client_app_origin = "https://localhost:" + std::to_string(s_server->port());
    auto configuration = config::Configuration::create(values);
    ASSERT_TRUE(configuration) << configuration.error().message;
    auto endpoints = parse_update_endpoints(configuration->updater());
    ASSERT_TRUE(endpoints) << endpoints.error().message;
    auto f =
        prepare_updater_setup(*configuration, std::move(*endpoints), "/Applications/Orvane.app/Contents/MacOS/Orvane");
    ASSERT_TRUE(f) << f.error().message;
    f->transport.test_ca_file = s_certs.ca.string();
    s_server->set_routes(json::array({{{"path", "/desktop/latest.json"}, {"status", 204}}}));

    // As the product machine (darwin/aarch64) and as this one.
    struct Case {
        std::string os, arch;
    };
    for (const Case& machine :
         {Case{"darwin", "aarch64"}, Case{std::string(build_os_name()), std::string(build_arch())}}) {
        SCOPED_TRACE(machine.os + "-" + machine.arch);
        s_server->clear_requests();
        f->os_name = machine.os;
        f->arch = machine.arch;
        auto r = check_for_update(*f);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->has_value());
        auto log = s_server->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["method"], "GET");
        EXPECT_EQ(log[0]["path"], "/desktop/latest.json");
        EXPECT_EQ(log[0]["query"], "target=" + machine.os + "&arch=" + machine.arch + "&current=0.1.5");
        EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
        EXPECT_EQ(log[0]["headers"]["User-Agent"], "orvane-updater/0.1.5");
    }
}

TEST_F(CheckTest, PlaceholdersInThePathAndAnEncodedVersionReachTheServerAsSent)
{
    s_server->set_routes(json::array({{{"path_prefix", "/u/"}, {"status", 204}}}));
    UpdaterSetup f =
        setup({"{origin}/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}&c={{current_version}}"},
              "1.2.3+build.7");
    auto r = check_for_update(f);
    ASSERT_TRUE(r) << r.error().message;
    auto log = s_server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/u/darwin/aarch64/1.2.3%2Bbuild.7");
    EXPECT_EQ(log[0]["query"], "b=app&c=1.2.3%2Bbuild.7");
}

TEST_F(CheckTest, NoContentEndsTheCheckWithoutTryingFurtherEndpoints)
{
    s_server->set_routes(json::array({{{"path", "/a"}, {"status", 204}}, {{"path", "/b"}, {"json", k_good_manifest}}}));
    auto r = check_for_update(setup({"{origin}/a", "{origin}/b"}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(requested_paths(), std::vector<std::string>{"/a"});
}

TEST_F(CheckTest, OutcomesOfEachEndpointAreJudgedInTurn)
{
    // Nothing listens on this port: the connection is refused.
    auto port = test::refusing_loopback_port();
    ASSERT_TRUE(port) << port.error().message;
    const std::string gone = "https://127.0.0.1:" + std::to_string(port->port);
    s_server->set_routes(json::array({
        {{"path", "/404"}, {"status", 404}, {"body", "no"}},
        {{"path", "/500"}, {"status", 500}, {"json", k_good_manifest}},
        {{"path", "/empty-object"}, {"json", json::object()}},
        {{"path", "/not-json"}, {"body", "<html>hello</html>"}},
        {{"path", "/good"}, {"json", k_good_manifest}},
        {{"path", "/cut"}, {"body", k_good_manifest.dump()}, {"cut_after_bytes", 10}},
        {{"path", "/to-good"}, {"redirect", "https://127.0.0.1:{port}/good"}},
        {{"path", "/huge"}, {"infinite", true}, {"body", "[1,"}},
        {{"path", "/huge-announced"}, {"body", "{}"}, {"content_length", 2000000}, {"cut_after_bytes", 2}},
    }));

    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::vector<std::string> requested;
        std::string error;  // empty: an offer is expected
    };
    const std::string could_not = "Could not fetch a valid release JSON from the remote";
    const std::string too_large = "the update manifest is larger than the limit of 1048576 bytes";
    const Case cases[] = {
        {"404 then 500", {"{origin}/404", "{origin}/500"}, {"/404", "/500"}, could_not},
        {"not JSON fails at once",
         {"{origin}/not-json", "{origin}/good"},
         {"/not-json"},
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
        {"{} is remembered, the next endpoint is good",
         {"{origin}/empty-object", "{origin}/good"},
         {"/empty-object", "/good"},
         ""},
        {"{} is remembered and reported",
         {"{origin}/empty-object", "{origin}/404"},
         {"/empty-object", "/404"},
         "missing member `version`"},
        {"a refused connection is remembered", {gone + "/x", "{origin}/404"}, {"/404"}, "<network>"},
        {"a good endpoint forgets earlier failures", {gone + "/x", "{origin}/good"}, {"/good"}, ""},
        {"a redirect is followed", {"{origin}/to-good"}, {"/to-good", "/good"}, ""},
        {"a body cut short fails at once", {"{origin}/cut", "{origin}/good"}, {"/cut"}, "<body>"},
        {"an endless body is stopped at the cap", {"{origin}/huge", "{origin}/good"}, {"/huge"}, too_large},
        {"an announced large body is refused",
         {"{origin}/huge-announced", "{origin}/good"},
         {"/huge-announced"},
         too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->clear_requests();
        auto r = check_for_update(setup(c.endpoints));
        EXPECT_EQ(requested_paths(), c.requested);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, "0.2.0");
        } else {
            ASSERT_FALSE(r) << "unexpected success";
            if (c.error == "<network>") {
                EXPECT_EQ(r.error().kind, ErrorKind::Network);
                EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
            } else if (c.error == "<body>") {
                EXPECT_EQ(r.error().kind, ErrorKind::Http);
                EXPECT_FALSE(r.error().message.empty());
            } else {
                EXPECT_EQ(r.error().message, c.error);
            }
        }
    }
}

TEST_F(CheckTest, ARedirectToPlainHttpIsRefusedUnlessInsecureTransportIsOn)
{
    // A plain-HTTP server that would hand out a valid manifest to anyone who reaches it.
    const test::TempDir dir("orvane-plain");
    auto plain = test::StandinServer::start({.work_dir = dir.path()});
    ASSERT_TRUE(plain) << plain.error().message;
    plain->set_routes(json::array({{{"path", "/good"}, {"json", k_good_manifest}}}));
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain->port()) + "/good";
    s_server->set_routes(json::array({
        {{"path", "/to-plain"}, {"redirect", plain_url}},
        {{"path", "/to-plain-301"}, {"redirect", plain_url}, {"status", 301}},
        {{"path", "/good"}, {"json", k_good_manifest}},
    }));

    for (const char* path : {"/to-plain", "/to-plain-301"}) {
        SCOPED_TRACE(path);
        s_server->clear_requests();
        plain->clear_requests();
        // The refusal is a failure without a response: remembered, and the next endpoint still gets its turn.
        auto refused = check_for_update(setup({std::string("{origin}") + path}));
        ASSERT_FALSE(refused) << "the manifest was taken from " << plain_url;
        EXPECT_EQ(refused.error().kind, ErrorKind::Network) << refused.error().message;
        EXPECT_TRUE(plain->requests().empty());
        auto next = check_for_update(setup({std::string("{origin}") + path, "{origin}/good"}));
        ASSERT_TRUE(next) << next.error().message;
        ASSERT_TRUE(next->has_value());
        EXPECT_TRUE(plain->requests().empty());
    }

    // With insecure transport switched on, the redirect is followed as before.
    UpdaterSetup insecure = setup({"{origin}/to-plain"});
    insecure.transport.switches.insecure_transport = true;
    auto followed = check_for_update(insecure);
    ASSERT_TRUE(followed) << followed.error().message;
    ASSERT_TRUE(followed->has_value());
    EXPECT_EQ((*followed)->version, "0.2.0");
    EXPECT_EQ(plain->requests().size(), 1u);
}

TEST_F(CheckTest, AnUntrustedCertificateIsAFailureWithoutAResponse)
{
    s_server->set_routes(json::array({{{"path", "/good"}, {"json", k_good_manifest}}}));
    UpdaterSetup f = setup({"{origin}/good"});
    f.transport.test_ca_file.reset();  // the system's trust store: the test CA is unknown there
    auto r = check_for_update(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Network);
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
    EXPECT_TRUE(s_server->requests().empty());
}

TEST_F(CheckTest, TheAnnouncedVersionDecides)
{
    struct Case {
        const char* announced;
        const char* offered;  // nullptr: no update
    };
    const Case cases[] = {
        {"0.1.5", nullptr},     {"0.1.4", nullptr},  {"0.1.6-beta.1", "0.1.6-beta.1"},
        {"0.1.5+1", "0.1.5+1"}, {"v1.0.0", "1.0.0"}, {"vv1.0.0", "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        json manifest = k_good_manifest;
        manifest["version"] = c.announced;
        s_server->set_routes(json::array({{{"path", "/m"}, {"json", manifest}}}));
        auto r = check_for_update(setup({"{origin}/m"}));
        ASSERT_TRUE(r) << r.error().message;
        if (!c.offered) {
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, c.offered);
        }
    }
    // A capital V is no version at all: the manifest is invalid.
    json manifest = k_good_manifest;
    manifest["version"] = "V1.0.0";
    s_server->set_routes(json::array({{{"path", "/m"}, {"json", manifest}}}));
    auto r = check_for_update(setup({"{origin}/m"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Manifest);
    EXPECT_EQ(r.error().message, SemVer::parse("V1.0.0").error().message);

    // With downgrades allowed, an older version is offered.
    manifest["version"] = "0.1.4";
    s_server->set_routes(json::array({{{"path", "/m"}, {"json", manifest}}}));
    UpdaterSetup downgrade = setup({"{origin}/m"});
    downgrade.transport.switches.allow_downgrades = true;
    downgrade.version_rule = default_version_rule(downgrade.transport.switches);
    auto older = check_for_update(downgrade);
    ASSERT_TRUE(older) << older.error().message;
    ASSERT_TRUE(older->has_value());
    EXPECT_EQ((*older)->version, "0.1.4");
}

TEST_F(CheckTest, PlatformKeysAreTriedInOrder)
{
    const json entry_app = {{"url", "https://storage.test/app.tar.gz"}, {"signature", "YXBw"}};
    const json entry_plain = {{"url", "https://storage.test/plain.tar.gz"}, {"signature", "cGxhaW4="}};
    const json entry_intel = {{"url", "https://storage.test/intel.tar.gz"}, {"signature", "aW50ZWw="}};
    struct Case {
        const char* name;
        json platforms;   // null: no "platforms" member
        std::string url;  // empty: the fallback message
        std::string signature;
    };
    const Case cases[] = {
        {"both keys: the bundle type wins",
         {{"darwin-aarch64", entry_plain}, {"darwin-aarch64-app", entry_app}},
         "https://storage.test/app.tar.gz",
         "YXBw"},
        {"only the short key",
         {{"darwin-aarch64", entry_plain}, {"darwin-x86_64", entry_intel}},
         "https://storage.test/plain.tar.gz",
         "cGxhaW4="},
        {"only another architecture", {{"darwin-x86_64", entry_intel}}, "", ""},
        {"keys differ in letter case", {{"Darwin-aarch64", entry_plain}}, "", ""},
        {"no platforms: the top-level url", nullptr, "https://storage.test/orvane-0.2.0.tar.gz", "c2lnbmF0dXJl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = k_good_manifest;
        if (!c.platforms.is_null()) manifest["platforms"] = c.platforms;
        s_server->set_routes(json::array({{{"path", "/m"}, {"json", manifest}}}));
        auto r = check_for_update(setup({"{origin}/m"}));
        if (c.url.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message,
                      "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in "
                      "the response `platforms` object");
        } else {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->download_url, c.url);
            EXPECT_EQ((*r)->signature, c.signature);
        }
    }
}

TEST_F(CheckTest, TheOfferCarriesTheManifestAndTheSetupsSettings)
{
    json manifest = k_good_manifest;
    manifest["version"] = "v0.2.0-rc.1+7";
    manifest["extra"] = {{"kept", true}};
    s_server->set_routes(json::array({{{"path", "/m"}, {"json", manifest}}}));
    UpdaterSetup f = setup({"{origin}/m"});
    auto r = check_for_update(f);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    const UpdateOffer& offer = **r;
    EXPECT_EQ(offer.version, "0.2.0-rc.1+7");
    EXPECT_EQ(offer.current_version, "0.1.5");
    ASSERT_TRUE(offer.date.has_value());
    EXPECT_EQ(offer.date->to_string(), "2024-05-01T10:00:00Z");
    EXPECT_EQ(offer.notes, "Better");
    EXPECT_EQ(offer.download_url, "https://storage.test/orvane-0.2.0.tar.gz");
    EXPECT_EQ(offer.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(offer.os_name, "darwin");
    EXPECT_EQ(offer.app_bundle_path, "/Applications/Orvane.app");
    EXPECT_EQ(offer.transport.switches, UpdateSwitches{});
    EXPECT_EQ(offer.public_key, "a2V5");
    EXPECT_EQ(offer.transport.user_agent, "orvane-updater/0.1.5");
    EXPECT_EQ(offer.transport.test_ca_file, s_certs.ca.string());
    EXPECT_EQ(offer.manifest, manifest);

    // The download is made exactly as the check was: the whole transport travels with the offer.
    EXPECT_EQ(offer.transport, f.transport);
    EXPECT_FALSE(offer.transport.switches.accept_invalid_certs);
    EXPECT_FALSE(offer.transport.switches.accept_invalid_hostnames);
}

}  // namespace
}  // namespace orvane::update
