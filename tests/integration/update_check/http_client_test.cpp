// The update facility's HTTP client against the stand-in server over real TLS on loopback.

#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.hpp"
#include "update/check/http_client.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

class HttpClientTest : public test::StandinSuite {
protected:
    static void SetUpTestSuite()
    {
        StandinSuite::SetUpTestSuite();
        if (s_server == nullptr) return;
        s_server->set_routes(json::array({
            {{"path", "/hello"}, {"body", "hello world"}, {"headers", {{"X-Test", "yes"}}}},
            {{"path", "/chunked"}, {"body", std::string(10000, 'c')}, {"chunked", true}, {"chunk_size", 1000}},
            {{"path", "/empty"}, {"status", 200}},
            {{"path", "/status"}, {"status", 404}, {"body", "nothing here"}},
            {{"path", "/redirect"}, {"redirect", "https://127.0.0.1:{port}/hello"}, {"body", "the redirect's own body"}},
            {{"path", "/loop"}, {"redirect", "/loop"}},
            {{"path", "/cut"}, {"body", std::string(5000, 'x')}, {"cut_after_bytes", 100}},
            {{"path", "/endless"}, {"infinite", true}, {"chunk_size", 4096}},
            {{"path", "/announced-large"}, {"body", "small"}, {"content_length", 5000000}, {"cut_after_bytes", 5}},
            {{"path", "/slow"}, {"body", "late"}, {"delay_ms", 3000}},
        }));
    }

    static HttpClientOptions options()
    {
        HttpClientOptions o;
        o.user_agent = "orvane-updater/9.9.9";
        o.ca_file = s_certs.ca.string();
        return o;
    }
    static HttpClient client(HttpClientOptions o = options())
    {
        auto c = HttpClient::create(std::move(o));
        EXPECT_TRUE(c) << c.error().message;
        return std::move(*c);
    }
    static std::string url(std::string_view path, std::string_view host = "localhost")
    {
        return s_server->origin(host) + std::string(path);
    }

};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyAndSendsOurHeaders)
{
    auto c = client();
    auto r = c.get(url("/hello"), {{"Accept", "application/json"}, {"X-Extra", "1"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.reason, "OK");
    ASSERT_NE(find_header(r->head.headers, "x-test"), nullptr);
    EXPECT_EQ(find_header(r->head.headers, "X-TEST")->value, "yes");
    EXPECT_EQ(r->body, "hello world");

    auto log = s_server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/hello");
    EXPECT_EQ(log[0]["headers"]["User-Agent"], "orvane-updater/9.9.9");
    EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["X-Extra"], "1");
}

TEST_F(HttpClientTest, StreamingDeliversTheHeadOnceThenEveryChunkInOrder)
{
    auto c = client();
    int heads = 0;
    std::string body;
    auto r = c.get_streaming(
        url("/chunked"), {},
        [&](int status, std::string_view, const HttpHeaders& headers) {
            ++heads;
            EXPECT_EQ(status, 200);
            EXPECT_TRUE(body.empty()) << "the head must come before the body";
            EXPECT_NE(find_header(headers, "Transfer-Encoding"), nullptr);
            return true;
        },
        [&](std::span<const std::byte> chunk) {
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->end, TransferEnd::Complete);
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, std::string(10000, 'c'));

    // An empty body still gets its head, and a non-2xx status is a response like any other.
    heads = 0;
    auto empty = c.get_streaming(url("/empty"), {}, [&](int, std::string_view, const HttpHeaders&) { return ++heads, true; },
                                 [&](std::span<const std::byte>) { return ADD_FAILURE() << "no body expected", true; });
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(empty->head.status, 200);
    auto missing = c.get(url("/status"), {});
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_EQ(missing->head.reason, "Not Found");
    EXPECT_EQ(missing->body, "nothing here");
}

TEST_F(HttpClientTest, CallbacksCanStopTheTransfer)
{
    auto c = client();
    std::size_t received = 0;
    auto r = c.get_streaming(url("/endless"), {}, nullptr, [&](std::span<const std::byte> chunk) {
        received += chunk.size();
        return received < 20000;
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->end, TransferEnd::StoppedByCaller);
    EXPECT_GE(received, 20000u);

    bool chunk_seen = false;
    auto refused = c.get_streaming(url("/hello"), {}, [](int, std::string_view, const HttpHeaders&) { return false; },
                                   [&](std::span<const std::byte>) { return chunk_seen = true; });
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->end, TransferEnd::StoppedByCaller);
    EXPECT_EQ(refused->head.status, 200);
    EXPECT_FALSE(chunk_seen);

    // The client is reusable after a stopped transfer.
    auto again = c.get(url("/hello"), {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body, "hello world");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit)
{
    auto c = client();
    auto r = c.get(url("/redirect"), {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, "hello world");
    EXPECT_EQ(r->head.effective_url, url("/hello", "127.0.0.1"));
    auto log = s_server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["host"], "127.0.0.1");
    EXPECT_EQ(log[1]["headers"]["User-Agent"], "orvane-updater/9.9.9");

    s_server->clear_requests();
    auto loop = c.get(url("/loop"), {});
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, ErrorKind::Network);
    EXPECT_NE(loop.error().message.find("10"), std::string::npos) << loop.error().message;
    EXPECT_EQ(s_server->requests().size(), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, BodyCapStopsEndlessAndAnnouncedLargeBodies)
{
    HttpClientOptions o = options();
    o.max_body_bytes = 10000;
    auto c = client(o);
    for (const char* path : {"/endless", "/announced-large"}) {
        SCOPED_TRACE(path);
        auto r = c.get(url(path), {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Http);
        EXPECT_EQ(r.error().message, "response body exceeds the limit of 10000 bytes");
    }
    auto fits = c.get(url("/chunked"), {});
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->body.size(), 10000u);
}

TEST_F(HttpClientTest, FailuresAreClassifiedByWhetherAResponseArrived)
{
    auto c = client();
    // A body cut short: the response arrived, its body did not.
    auto cut = c.get(url("/cut"), {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ErrorKind::Http);
    EXPECT_FALSE(cut.error().message.empty());

    // Nothing listens on a port we just freed: no response.
    auto free_port = test::refusing_loopback_port();
    ASSERT_TRUE(free_port) << free_port.error().message;
    auto refused = c.get("https://127.0.0.1:" + std::to_string(free_port->port) + "/", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);
    EXPECT_NE(refused.error().message.find("onnect"), std::string::npos) << refused.error().message;

    // A timeout.
    HttpClientOptions quick = options();
    quick.timeout = std::chrono::milliseconds(300);
    auto slow = client(quick).get(url("/slow"), {});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, ErrorKind::Network);
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;
}

TEST_F(HttpClientTest, CertificatesAreCheckedAgainstTheTrustedCasAndTheHostName)
{
    // The system's trust store does not know the test CA.
    HttpClientOptions system_trust = options();
    system_trust.ca_file.reset();
    auto untrusted = client(system_trust).get(url("/hello"), {});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, ErrorKind::Network);
    EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;

    // A certificate that names 127.0.0.1 only is refused for "localhost" and accepted for its own address.
    auto dir = test::TempDir::create();
    ASSERT_TRUE(dir);
    auto ip_only = test::make_test_certificates(dir->path() / "certs", {"127.0.0.1"});
    ASSERT_TRUE(ip_only) << ip_only.error().message;
    auto server = test::StandinServer::start({.tls = *ip_only, .work_dir = dir->path()});
    ASSERT_TRUE(server) << server.error().message;
    server->set_routes(json::array({{{"path", "/"}, {"body", "ok"}}}));
    HttpClientOptions o = options();
    o.ca_file = ip_only->ca.string();
    auto c = client(o);
    auto wrong_name = c.get(server->origin("localhost") + "/", {});
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, ErrorKind::Network);
    EXPECT_NE(wrong_name.error().message.find("localhost"), std::string::npos) << wrong_name.error().message;
    auto right_name = c.get(server->origin("127.0.0.1") + "/", {});
    ASSERT_TRUE(right_name) << right_name.error().message;
    EXPECT_EQ(right_name->body, "ok");

    // With the CA of this other server, the first server's certificate is no longer trusted.
    auto other_ca = c.get(url("/hello"), {});
    ASSERT_FALSE(other_ca);
    EXPECT_EQ(other_ca.error().kind, ErrorKind::Network);
}

TEST_F(HttpClientTest, OptionsThatCannotWorkFailWhenTheClientIsBuilt)
{
    struct Case {
        std::optional<std::string> proxy;
        std::optional<std::string> ca_file;
        std::string message_start;
    };
    const Case cases[] = {
        {"ftp://proxy.example:21", std::nullopt, "invalid proxy URL `ftp://proxy.example:21`: unsupported scheme `ftp`"},
        {"http://[::1", std::nullopt, "invalid proxy URL `http://[::1`: "},
        {std::nullopt, "/nonexistent/ca.pem", "cannot read CA file /nonexistent/ca.pem: No such file or directory"},
    };
    for (const auto& c : cases) {
        HttpClientOptions o = options();
        o.proxy = c.proxy;
        o.ca_file = c.ca_file;
        auto built = HttpClient::create(o);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().kind, ErrorKind::Config);
        EXPECT_TRUE(built.error().message.starts_with(c.message_start)) << built.error().message;
    }
    // Proxies that libcurl supports are accepted, with or without a scheme.
    for (const char* proxy : {"http://proxy.example:3128", "proxy.example:3128", "socks5h://127.0.0.1:1080"}) {
        HttpClientOptions o = options();
        o.proxy = proxy;
        auto built = HttpClient::create(o);
        EXPECT_TRUE(built) << proxy << ": " << built.error().message;
    }
}

TEST_F(HttpClientTest, AnExplicitProxyIsUsed)
{
    // The stand-in server answers proxy-style requests (absolute URL in the request line) like any other,
    // so a plain-HTTP request through it as a proxy shows up in its log with the target's host.
    auto dir = test::TempDir::create();
    ASSERT_TRUE(dir);
    auto proxy = test::StandinServer::start({.work_dir = dir->path()});
    ASSERT_TRUE(proxy) << proxy.error().message;
    proxy->set_routes(json::array({{{"path", "/via-proxy"}, {"body", "proxied"}}}));
    HttpClientOptions o = options();
    o.proxy = proxy->origin("127.0.0.1");
    o.allow_plain_http = true;  // the target below is plain http
    auto r = client(o).get("http://updates.invalid/via-proxy", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "proxied");
    auto log = proxy->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["host"], "updates.invalid");

    // An https request needs a tunnel, which this proxy refuses (501 to CONNECT): the proxy's answer is not
    // a response of the server, so this is a failure without a response.
    auto tunnel = client(o).get("https://updates.invalid/via-proxy", {});
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().kind, ErrorKind::Network) << tunnel.error().message;
    EXPECT_NE(tunnel.error().message.find("CONNECT"), std::string::npos) << tunnel.error().message;
}

}  // namespace
}  // namespace orvane::update
