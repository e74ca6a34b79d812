// The updater's HTTP client against the stand-in server over real TLS on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "standin_fixture.hpp"
#include "update/net/http_client.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

class HttpClientTest : public test::StandinSuite {
protected:
    static void SetUpTestSuite()
    {
        StandinSuite::SetUpTestSuite();
        if (s_server == nullptr) return;
        s_server->set_routes(routes());
    }

    static json routes()
    {
        return json::array({
            {{"path", "/hello"}, {"body", "hello world"}, {"headers", {{"X-Test", "yes"}}}},
            {{"path", "/chunked"}, {"body", std::string(10000, 'c')}, {"chunked", true}, {"chunk_size", 1000}},
            {{"path", "/empty"}, {"status", 200}},
            {{"path", "/status"}, {"status", 404}, {"body", "nothing here"}},
            {{"path", "/redirect"},
             {"redirect", "https://127.0.0.1:{port}/hello"},
             {"body", "the redirect's own body"}},
            {{"path", "/loop"}, {"redirect", "/loop"}},
            {{"path", "/cut"}, {"body", std::string(5000, 'x')}, {"cut_after_bytes", 100}},
            {{"path", "/endless"}, {"infinite", true}, {"chunk_size", 4096}},
            {{"path", "/announced-large"}, {"body", "small"}, {"content_length", 5000000}, {"cut_after_bytes", 5}},
        });
    }

    static Transport transport()
    {
        Transport t;
        t.user_agent = "orvane-updater/9.9.9";
        t.test_ca_file = s_certs.ca.string();
        return t;
    }
    static HttpClient client(Transport t = transport())
    {
        auto c = HttpClient::create(std::move(t));
        EXPECT_TRUE(c) << c.error().message;
        return std::move(*c);
    }
    static HttpRequest request(std::string url, std::size_t max_body_bytes = k_unlimited_body)
    {
        HttpRequest r;
        r.url = std::move(url);
        r.max_body_bytes = max_body_bytes;
        return r;
    }
    static std::string url(std::string_view path, std::string_view host = "localhost")
    {
        return s_server->origin(host) + std::string(path);
    }
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyAndSendsOurHeaders)
{
    auto c = client();
    HttpRequest hello = request(url("/hello"));
    hello.accept = "application/json";
    auto r = c.get(hello);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.reason, "OK");
    ASSERT_NE(find_header(r->head.headers, "x-test"), nullptr);
    EXPECT_EQ(find_header(r->head.headers, "X-TEST")->value, "yes");
    EXPECT_EQ(r->body_text(), "hello world");
    EXPECT_EQ(r->end, TransferEnd::Complete);

    auto log = s_server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/hello");
    EXPECT_EQ(log[0]["headers"]["User-Agent"], "orvane-updater/9.9.9");
    EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");

    // The handle is reused: a request that names no type sends libcurl's own Accept, not the last one's.
    s_server->clear_requests();
    auto plain = c.get(request(url("/hello")));
    ASSERT_TRUE(plain) << plain.error().message;
    log = s_server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"].value("Accept", ""), "*/*");
}

TEST_F(HttpClientTest, StreamingDeliversTheHeadOnceThenEveryChunkInOrder)
{
    auto c = client();
    int heads = 0;
    std::string body;
    HttpRequest chunked = request(url("/chunked"));
    chunked.on_response = [&](const HttpResponseHead& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(body.empty()) << "the head must come before the body";
        EXPECT_NE(find_header(head.headers, "Transfer-Encoding"), nullptr);
        return true;
    };
    chunked.on_chunk = [&](std::span<const std::byte> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    auto r = c.get(chunked);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->end, TransferEnd::Complete);
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, std::string(10000, 'c'));
    EXPECT_EQ(r->body_text(), body);  // the pieces are the collected body, in order

    // An empty body still gets its head, and a non-2xx status is a response like any other.
    heads = 0;
    HttpRequest empty_request = request(url("/empty"));
    empty_request.on_response = [&](const HttpResponseHead&) { return ++heads, true; };
    empty_request.on_chunk = [&](std::span<const std::byte>) { return ADD_FAILURE() << "no body expected", true; };
    auto empty = c.get(empty_request);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(empty->head.status, 200);
    EXPECT_EQ(empty->end, TransferEnd::Complete);
    auto missing = c.get(request(url("/status")));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_EQ(missing->head.reason, "Not Found");
    EXPECT_EQ(missing->body_text(), "nothing here");
}

TEST_F(HttpClientTest, CallbacksCanStopTheTransfer)
{
    auto c = client();
    std::size_t received = 0;
    HttpRequest endless = request(url("/endless"));
    endless.on_chunk = [&](std::span<const std::byte> chunk) {
        received += chunk.size();
        return received < 20000;
    };
    auto r = c.get(endless);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->end, TransferEnd::StoppedByCaller);
    EXPECT_GE(received, 20000u);
    EXPECT_EQ(r->body.size(), received);

    bool chunk_seen = false;
    HttpRequest unwanted = request(url("/hello"));
    unwanted.on_response = [](const HttpResponseHead&) { return false; };
    unwanted.on_chunk = [&](std::span<const std::byte>) { return chunk_seen = true; };
    auto refused = c.get(unwanted);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->end, TransferEnd::StoppedByCaller);
    EXPECT_EQ(refused->head.status, 200);
    EXPECT_FALSE(chunk_seen);
    EXPECT_TRUE(refused->body.empty());

    // The client is reusable after a stopped transfer.
    auto again = c.get(request(url("/hello")));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body_text(), "hello world");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit)
{
    auto c = client();
    auto r = c.get(request(url("/redirect")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body_text(), "hello world");
    EXPECT_EQ(r->head.effective_url, url("/hello", "127.0.0.1"));
    auto log = s_server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["host"], "127.0.0.1");
    EXPECT_EQ(log[1]["headers"]["User-Agent"], "orvane-updater/9.9.9");

    s_server->clear_requests();
    auto loop = c.get(request(url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, ErrorKind::Network);
    EXPECT_NE(loop.error().message.find("10"), std::string::npos) << loop.error().message;
    EXPECT_EQ(s_server->requests().size(), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, PlainHttpIsSpokenOnlyWithTheInsecureTransportSwitch)
{
    const test::TempDir dir;
    auto plain = test::StandinServer::start({.work_dir = dir.path()});
    ASSERT_TRUE(plain) << plain.error().message;
    plain->set_routes(json::array({{{"path", "/x"}, {"body", "plain"}}}));
    json with_redirect = routes();
    with_redirect.push_back({{"path", "/to-plain"}, {"redirect", plain->origin("127.0.0.1") + "/x"}});
    s_server->set_routes(with_redirect);

    for (const std::string& start : {plain->origin("127.0.0.1") + "/x", url("/to-plain")}) {
        SCOPED_TRACE(start);
        plain->clear_requests();
        auto refused = client().get(request(start));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Network) << refused.error().message;
        EXPECT_TRUE(plain->requests().empty());

        Transport insecure = transport();
        insecure.switches.insecure_transport = true;
        auto spoken = client(insecure).get(request(start));
        ASSERT_TRUE(spoken) << spoken.error().message;
        EXPECT_EQ(spoken->body_text(), "plain");
        EXPECT_EQ(plain->requests().size(), 1u);
    }
    s_server->set_routes(routes());
}

TEST_F(HttpClientTest, BodyCapStopsEndlessAndAnnouncedLargeBodies)
{
    auto c = client();
    for (const char* path : {"/endless", "/announced-large"}) {
        SCOPED_TRACE(path);
        std::size_t passed_on = 0;
        HttpRequest capped = request(url(path), 10000);
        capped.on_chunk = [&](std::span<const std::byte> chunk) { return passed_on += chunk.size(), true; };
        auto r = c.get(capped);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Http);
        EXPECT_EQ(r.error().message, "response body exceeds the limit of 10000 bytes");
        EXPECT_LE(passed_on, 10000u);
        // The caller's own words for the refusal.
        capped.over_limit_message = "too much";
        auto worded = c.get(capped);
        ASSERT_FALSE(worded);
        EXPECT_EQ(worded.error().message, "too much");
    }
    auto fits = c.get(request(url("/chunked"), 10000));
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->body.size(), 10000u);
}

TEST_F(HttpClientTest, FailuresAreClassifiedByWhetherAResponseArrived)
{
    auto c = client();
    // A body cut short: the response arrived, its body did not.
    auto cut = c.get(request(url("/cut")));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ErrorKind::Http);
    EXPECT_FALSE(cut.error().message.empty());

    // Nothing listens on a port we just freed: no response.
    auto free_port = test::refusing_loopback_port();
    ASSERT_TRUE(free_port) << free_port.error().message;
    auto refused = c.get(request("https://127.0.0.1:" + std::to_string(free_port->port) + "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);
    EXPECT_NE(refused.error().message.find("onnect"), std::string::npos) << refused.error().message;
}

TEST_F(HttpClientTest, CertificatesAreCheckedAgainstTheTrustedCasAndTheHostName)
{
    // The system's trust store does not know the test CA.
    Transport system_trust = transport();
    system_trust.test_ca_file.reset();
    auto untrusted = client(system_trust).get(request(url("/hello")));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, ErrorKind::Network);
    EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;

    // A certificate that names 127.0.0.1 only is refused for "localhost" and accepted for its own address.
    const test::TempDir dir;
    auto ip_only = test::make_test_certificates(dir.path() / "certs", {"127.0.0.1"});
    ASSERT_TRUE(ip_only) << ip_only.error().message;
    auto server = test::StandinServer::start({.tls = *ip_only, .work_dir = dir.path()});
    ASSERT_TRUE(server) << server.error().message;
    server->set_routes(json::array({{{"path", "/"}, {"body", "ok"}}}));
    Transport o = transport();
    o.test_ca_file = ip_only->ca.string();
    auto c = client(o);
    auto wrong_name = c.get(request(server->origin("localhost") + "/"));
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, ErrorKind::Network);
    EXPECT_NE(wrong_name.error().message.find("localhost"), std::string::npos) << wrong_name.error().message;
    auto right_name = c.get(request(server->origin("127.0.0.1") + "/"));
    ASSERT_TRUE(right_name) << right_name.error().message;
    EXPECT_EQ(right_name->body_text(), "ok");

    // With the CA of this other server, the first server's certificate is no longer trusted.
    auto other_ca = c.get(request(url("/hello")));
    ASSERT_FALSE(other_ca);
    EXPECT_EQ(other_ca.error().kind, ErrorKind::Network);
}

TEST_F(HttpClientTest, ATestCaFileThatCannotBeReadFailsWhenTheClientIsBuilt)
{
    Transport o = transport();
    o.test_ca_file = "/nonexistent/ca.pem";
    auto built = HttpClient::create(o);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ErrorKind::Config);
    EXPECT_EQ(built.error().message, "cannot read CA file /nonexistent/ca.pem: No such file or directory");
}

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(HttpClientTest, TheEnvironmentsProxyIsUsed)
{
    // The stand-in server answers proxy-style requests (absolute URL in the request line) like any other,
    // so a plain-HTTP request through it as a proxy shows up in its log with the target's host.
    const test::TempDir dir;
    auto proxy = test::StandinServer::start({.work_dir = dir.path()});
    ASSERT_TRUE(proxy) << proxy.error().message;
    proxy->set_routes(json::array({{{"path", "/via-proxy"}, {"body", "proxied"}}}));
    const ScopedEnv http_proxy("http_proxy", proxy->origin("127.0.0.1").c_str());
    const ScopedEnv https_proxy("https_proxy", proxy->origin("127.0.0.1").c_str());
    const ScopedEnv no_proxy("no_proxy", nullptr);
    const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    Transport o = transport();
    o.switches.insecure_transport = true;  // the target is plain http
    auto r = client(o).get(request("http://updates.invalid/via-proxy"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body_text(), "proxied");
    auto log = proxy->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["host"], "updates.invalid");

    // An https request needs a tunnel, which this proxy refuses (501 to CONNECT): the proxy's answer is not
    // a response of the server, so this is a failure without a response.
    auto tunnel = client(o).get(request("https://updates.invalid/via-proxy"));
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().kind, ErrorKind::Network) << tunnel.error().message;
    EXPECT_NE(tunnel.error().message.find("CONNECT"), std::string::npos) << tunnel.error().message;
}

}  // namespace
}  // namespace orvane::update
