// download_update over real HTTPS on loopback: the stand-in server with a throwaway CA, archives signed by
// the real minisign, and the libcurl client of the update check.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/ascii.hpp"
#include "base/semver.hpp"
#include "minisign_tool.hpp"
#include "update/check/check.hpp"
#include "update/check/updater_setup.hpp"
#include "update/download/download.hpp"
#include "update/download/minisign.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

std::string header(const nlohmann::json& request, std::string_view name)
{
    for (const auto& [k, v] : request["headers"].items())
        if (ascii_iequals(k, name)) return v.get<std::string>();
    return "<absent>";
}

struct Observed {
    std::vector<std::size_t> chunk_lengths;
    std::vector<std::optional<std::uint64_t>> totals;
    int downloaded_calls = 0;
    std::size_t chunks_before_downloaded = 0;

    std::size_t received() const
    {
        std::size_t n = 0;
        for (auto l : chunk_lengths) n += l;
        return n;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir();
        const fs::path& d = s_dir->path();
        auto certs = test::make_test_certificates(d, {"localhost", "127.0.0.1"});
        ASSERT_TRUE(certs) << certs.error().message;
        s_key = new test::KeyPair(test::make_key_pair(d, "maker"));
        // Incompressible-looking bytes, large enough to arrive in several chunks.
        s_archive = new std::string();
        std::uint32_t x = 2463534242u;
        for (int i = 0; i < 300000; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            s_archive->push_back(static_cast<char>(x));
        }
        test::write_file(d / "Orvane.app.tar.gz", *s_archive);
        s_signature = new std::string(
            encode_base64(test::sign_file(*s_key, d / "Orvane.app.tar.gz", "version:0.1.6\tfile:Orvane.app.tar.gz")));
        std::string altered = *s_archive;
        altered[1000] = static_cast<char>(altered[1000] ^ 0x20);
        test::write_file(d / "altered.tar.gz", altered);
        auto server = test::StandinServer::start({.tls = *certs, .work_dir = d});
        ASSERT_TRUE(server) << server.error().message;
        s_server = new test::StandinServer(std::move(*server));
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_signature;
        delete s_archive;
        delete s_key;
        delete s_dir;
    }

    void SetUp() override { s_server->clear_requests(); }

    static UpdateOffer offer_for(std::string url)
    {
        UpdateOffer o;
        o.version = "0.1.6";
        o.current_version = "0.1.5";
        o.download_url = std::move(url);
        o.signature = *s_signature;
        o.public_key = s_key->public_text_b64;
        o.transport.user_agent = "orvane-updater/0.1.5";
        o.transport.test_ca_file = (s_dir->path() / "ca.pem").string();
        return o;
    }

    static Result<std::vector<std::byte>> download(const UpdateOffer& offer, Observed& seen,
                                                   DownloadOptions options = {})
    {
        return download_update(
            offer,
            [&](std::size_t length, std::optional<std::uint64_t> total) {
                seen.chunk_lengths.push_back(length);
                seen.totals.push_back(total);
            },
            [&] {
                ++seen.downloaded_calls;
                seen.chunks_before_downloaded = seen.chunk_lengths.size();
            },
            options);
    }

    static bool is_archive(std::span<const std::byte> bytes)
    {
        return bytes.size() == s_archive->size() && std::memcmp(bytes.data(), s_archive->data(), bytes.size()) == 0;
    }

    static inline test::TempDir* s_dir = nullptr;
    static inline test::KeyPair* s_key = nullptr;
    static inline std::string* s_archive = nullptr;
    static inline std::string* s_signature = nullptr;
    static inline test::StandinServer* s_server = nullptr;
};

TEST_F(DownloadTest, SuccessfulTransfersReportChunksAndTotals)
{
    struct Case {
        const char* label;
        nlohmann::json rule;
        bool total_known;
    };
    const Case cases[] = {
        {"Content-Length", {{"body_file", "Orvane.app.tar.gz"}, {"chunk_size", 65536}}, true},
        {"no Content-Length, close-delimited", {{"body_file", "Orvane.app.tar.gz"}, {"content_length", false}}, false},
        {"chunked", {{"body_file", "Orvane.app.tar.gz"}, {"chunked", true}, {"chunk_size", 50000}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nlohmann::json rule = c.rule;
        rule["path"] = "/desktop/Orvane.app.tar.gz";
        s_server->set_routes(nlohmann::json::array({rule}));
        Observed seen;
        auto result = download(offer_for(s_server->origin("127.0.0.1") + "/desktop/Orvane.app.tar.gz"), seen);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(is_archive(*result));
        EXPECT_GT(seen.chunk_lengths.size(), 1u);
        EXPECT_EQ(seen.received(), s_archive->size());
        for (const auto& total : seen.totals)
            EXPECT_EQ(total, c.total_known ? std::optional<std::uint64_t>(s_archive->size()) : std::nullopt);
        EXPECT_EQ(seen.downloaded_calls, 1);
        EXPECT_EQ(seen.chunks_before_downloaded, seen.chunk_lengths.size());  // after the last chunk
    }
    // What the server saw: our Accept and user agent, on every request.
    auto requests = s_server->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r["method"], "GET");
        EXPECT_EQ(header(r, "accept"), "application/octet-stream");
        EXPECT_EQ(header(r, "user-agent"), "orvane-updater/0.1.5");
    }
}

TEST_F(DownloadTest, RedirectToAnotherHostIsFollowedWithTheSameHeaders)
{
    s_server->set_routes(nlohmann::json::array({
        {{"host", "localhost"},
         {"path", "/desktop/Orvane.app.tar.gz"},
         {"redirect", "https://127.0.0.1:{port}/storage/Orvane.app.tar.gz"}},
        {{"host", "127.0.0.1"}, {"path", "/storage/Orvane.app.tar.gz"}, {"body_file", "Orvane.app.tar.gz"}},
    }));
    UpdateOffer offer = offer_for(s_server->origin("localhost") + "/desktop/Orvane.app.tar.gz");
    Observed seen;
    auto result = download(offer, seen);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(is_archive(*result));
    EXPECT_EQ(seen.totals.back(), s_archive->size());

    auto requests = s_server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["host"], "localhost");
    EXPECT_EQ(requests[0]["status"], 302);
    EXPECT_EQ(requests[1]["host"], "127.0.0.1");
    EXPECT_EQ(requests[1]["path"], "/storage/Orvane.app.tar.gz");
    for (const auto& r : requests) {
        EXPECT_EQ(header(r, "accept"), "application/octet-stream");
        EXPECT_EQ(header(r, "user-agent"), "orvane-updater/0.1.5");
    }
}

TEST_F(DownloadTest, FailuresReturnNoBytes)
{
    struct Case {
        const char* label;
        nlohmann::json routes;
        std::string expected;  // exact message, or a prefix when it ends with "..."
        bool downloaded;       // whether on_downloaded ran (only when the whole body came)
    };
    const Case cases[] = {
        {"final 403 after a redirect",
         nlohmann::json::array({{{"path", "/a"}, {"redirect", "https://localhost:{port}/b"}},
                                {{"path", "/b"}, {"status", 403}, {"body", "no"}}}),
         "`Download request failed with status: 403 Forbidden`", false},
        {"404", nlohmann::json::array({{{"path", "/a"}, {"status", 404}, {"body", "missing"}}}),
         "`Download request failed with status: 404 Not Found`", false},
        {"500 with a body",
         nlohmann::json::array({{{"path", "/a"}, {"status", 500}, {"body_file", "Orvane.app.tar.gz"}}}),
         "`Download request failed with status: 500 Internal Server Error`", false},
        {"status without a phrase", nlohmann::json::array({{{"path", "/a"}, {"status", 599}}}),
         "`Download request failed with status: 599 <unknown status code>`", false},
        {"connection cut mid-body",
         nlohmann::json::array({{{"path", "/a"}, {"body_file", "Orvane.app.tar.gz"}, {"cut_after_bytes", 100000}}}),
         "...", false},
        {"chunked body cut mid-body",
         nlohmann::json::array(
             {{{"path", "/a"}, {"body_file", "Orvane.app.tar.gz"}, {"chunked", true}, {"cut_after_bytes", 100000}}}),
         "...", false},
        {"bytes that do not verify", nlohmann::json::array({{{"path", "/a"}, {"body_file", "altered.tar.gz"}}}),
         "The signature verification failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        s_server->set_routes(c.routes);
        Observed seen;
        auto result = download(offer_for(s_server->origin("localhost") + "/a"), seen);
        ASSERT_FALSE(result.has_value());
        std::string_view expected = c.expected;
        if (expected.ends_with("..."))
            EXPECT_TRUE(result.error().message.starts_with(expected.substr(0, expected.size() - 3)))
                << result.error().message;
        else
            EXPECT_EQ(result.error().message, expected);
        EXPECT_EQ(seen.downloaded_calls, c.downloaded ? 1 : 0);
        if (std::string_view(c.label).find("cut") != std::string_view::npos) {
            EXPECT_EQ(result.error().kind, ErrorKind::Http) << result.error().message;
            EXPECT_LE(seen.received(), 100000u);
        }
    }
}

TEST_F(DownloadTest, NoResponseFailsWithTheClientsError)
{
    s_server->set_routes(nlohmann::json::array({{{"path", "/a"}, {"body_file", "Orvane.app.tar.gz"}}}));
    // The server's certificate is not trusted without the test CA.
    UpdateOffer untrusted = offer_for(s_server->origin("localhost") + "/a");
    untrusted.transport.test_ca_file.reset();
    Observed seen;
    auto result = download(untrusted, seen);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Network) << result.error().message;
    EXPECT_TRUE(seen.chunk_lengths.empty());

    // A redirect loop ends at the client's limit.
    s_server->set_routes(nlohmann::json::array({{{"path", "/a"}, {"redirect", "/a"}}}));
    result = download(offer_for(s_server->origin("localhost") + "/a"), seen);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Network) << result.error().message;
    EXPECT_EQ(seen.downloaded_calls, 0);
}

TEST_F(DownloadTest, PlainHttpIsRefusedUnlessInsecureTransportIsOn)
{
    // The archive is also served over plain HTTP, where anyone on the path could swap it (and its
    // announced size) before the signature is even looked at.
    const fs::path plain_dir = s_dir->path() / "plain";
    fs::create_directories(plain_dir);
    fs::copy_file(s_dir->path() / "Orvane.app.tar.gz", plain_dir / "Orvane.app.tar.gz",
                  fs::copy_options::overwrite_existing);
    auto plain = test::StandinServer::start({.work_dir = plain_dir});
    ASSERT_TRUE(plain) << plain.error().message;
    plain->set_routes(
        nlohmann::json::array({{{"path", "/storage/Orvane.app.tar.gz"}, {"body_file", "Orvane.app.tar.gz"}}}));
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain->port()) + "/storage/Orvane.app.tar.gz";
    s_server->set_routes(nlohmann::json::array({{{"path", "/desktop/Orvane.app.tar.gz"}, {"redirect", plain_url}}}));

    struct Case {
        const char* label;
        std::string url;
        std::string expected;  // exact message; empty: any failure without a response
    };
    const Case cases[] = {
        {"a redirect to http", s_server->origin("localhost") + "/desktop/Orvane.app.tar.gz", ""},
        {"an announced http URL", plain_url, "The update archive URL must use a secure protocol like `https`."},
        {"an announced http URL in capitals",
         "HTTP://127.0.0.1:" + std::to_string(plain->port()) + "/storage/Orvane.app.tar.gz",
         "The update archive URL must use a secure protocol like `https`."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        plain->clear_requests();
        Observed seen;
        auto refused = download(offer_for(c.url), seen);
        ASSERT_FALSE(refused.has_value()) << "the archive was taken over plain HTTP";
        if (c.expected.empty())
            EXPECT_EQ(refused.error().kind, ErrorKind::Network) << refused.error().message;
        else
            EXPECT_EQ(refused.error().message, c.expected);
        EXPECT_TRUE(plain->requests().empty());
        EXPECT_TRUE(seen.chunk_lengths.empty());
        EXPECT_EQ(seen.downloaded_calls, 0);

        // With insecure transport switched on, both are followed as before.
        UpdateOffer insecure = offer_for(c.url);
        insecure.transport.switches.insecure_transport = true;
        Observed taken;
        auto result = download(insecure, taken);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(is_archive(*result));
        EXPECT_EQ(plain->requests().size(), 1u);
    }
}

TEST_F(DownloadTest, BodiesOverTheCapAreRefusedEarly)
{
    const std::string refusal = "The update archive is larger than the limit of 100000 bytes";
    struct Case {
        const char* label;
        nlohmann::json rule;
        std::size_t most_received;  // how much may reach on_chunk before the refusal
    };
    const Case cases[] = {
        // Content-Length already says too much: not a byte is accepted.
        {"announced by Content-Length", {{"body_file", "Orvane.app.tar.gz"}}, 0},
        // Otherwise the count stops it at the cap.
        {"chunked", {{"body_file", "Orvane.app.tar.gz"}, {"chunked", true}, {"chunk_size", 16384}}, 100000},
        {"close-delimited without end", {{"infinite", true}, {"content_length", false}}, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nlohmann::json rule = c.rule;
        rule["path"] = "/a";
        s_server->set_routes(nlohmann::json::array({rule}));
        Observed seen;
        auto result = download(offer_for(s_server->origin("127.0.0.1") + "/a"), seen, DownloadOptions{100000});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, refusal);
        EXPECT_LE(seen.received(), c.most_received);
        EXPECT_EQ(seen.downloaded_calls, 0);
    }
    // Exactly at the cap is fine.
    s_server->set_routes(nlohmann::json::array({{{"path", "/a"}, {"body_file", "Orvane.app.tar.gz"}}}));
    Observed seen;
    auto result = download(offer_for(s_server->origin("127.0.0.1") + "/a"), seen, DownloadOptions{s_archive->size()});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(is_archive(*result));
}

// What the maker publishes with the release tool, the application's check finds and its download accepts.
TEST_F(DownloadTest, ReleaseToolOutputPassesCheckAndDownload)
{
    const fs::path& d = s_dir->path();
    const std::string tool = ORVANE_BINARY_DIR "/orvane-release";
    fs::create_directories(d / "bundle/Orvane/bin");
    test::write_file(d / "bundle/Orvane/bin/orvane", "new version");
    test::write_file(d / "bundle/Orvane/bundle-identity", "identifier=example.orvane.desktop\nversion=0.1.6\n");

    const config::UpdaterSettings settings{
        .endpoints = {s_server->origin("127.0.0.1") +
                      "/desktop/latest.json?target={{target}}&arch={{arch}}&current={{current_version}}"},
        .pubkey = s_key->public_text_b64};
    auto setup = prepare_updater_setup(parse_update_endpoints(settings).value(), settings,
                                       SemVer::parse("0.1.5").value(), "/opt/orvane/orvane");
    ASSERT_TRUE(setup.has_value()) << setup.error().message;
    setup->transport.test_ca_file = (d / "ca.pem").string();

    std::vector<std::string> manifest = {tool,          "manifest",
                                         "--version",   "0.1.6",
                                         "--notes",     "Release notes",
                                         "--url",       s_server->origin("localhost") + "/storage/published.tar.gz",
                                         "--signature", (d / "published.sig").string(),
                                         "--output",    (d / "latest.json").string()};
    for (const auto& key : platform_keys(*setup)) {
        manifest.push_back("--platform");
        manifest.push_back(key);
    }
    for (const auto& step : std::vector<std::vector<std::string>>{
             {tool, "pack", "--bundle", (d / "bundle/Orvane").string(), "--output", (d / "published.tar.gz").string()},
             {tool, "sign", "--archive", (d / "published.tar.gz").string(), "--secret-key", s_key->secret_file.string(),
              "--version", "0.1.6", "--output", (d / "published.sig").string()},
             manifest}) {
        auto r = test::run_command(step);
        ASSERT_EQ(r.exit_status, 0) << step[1] << ": " << r.output;
    }
    s_server->set_routes(nlohmann::json::array({
        {{"path", "/desktop/latest.json"},
         {"body_file", "latest.json"},
         {"headers", {{"Content-Type", "application/json"}}}},
        {{"path", "/storage/published.tar.gz"}, {"body_file", "published.tar.gz"}},
    }));

    auto offer = check_for_update(*setup);
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.1.6");
    EXPECT_EQ((*offer)->notes, "Release notes");
    Observed seen;
    auto bytes = download(**offer, seen);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    std::string published = test::read_file(d / "published.tar.gz");
    ASSERT_EQ(bytes->size(), published.size());
    EXPECT_EQ(std::memcmp(bytes->data(), published.data(), published.size()), 0);
}

TEST(ContentLength, CountsOnlyPlainUnsignedDecimals)
{
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> total;
    };
    const Case cases[] = {
        {"0", 0},
        {"300000", 300000},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},  // does not fit
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"5 ", std::nullopt},
        {"5\t", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"12,13", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.total) << testing::PrintToString(c.value);
}

}  // namespace
}  // namespace orvane::update
