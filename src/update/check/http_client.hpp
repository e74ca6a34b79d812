#pragma once
// The HTTP client of the update facility: one GET at a time over libcurl, built per endpoint (or per
// download) from the facility's transport settings. Certificates are checked against the system's trust
// settings, redirects are followed (at most 10, http and https only), proxies come from the environment
// unless one is set. The body is handed over in chunks as it arrives, or collected whole under a cap.
//
// Errors: ErrorKind::Network when no response arrived (connection, TLS, timeout, redirect limit), with
// libcurl's own error text; ErrorKind::Http when a response arrived but its body could not be read whole
// (connection cut, body over the cap); ErrorKind::Config when the client cannot be built from its options.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::update {

struct HttpHeader {
    std::string name;
    std::string value;
};
// In the order sent or received; names keep their letter case.
using HttpHeaders = std::vector<HttpHeader>;

// The first header called `name` (compared without regard to ASCII case), or nullptr.
const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name);

// The standard reason phrase of `status` ("Not Found" for 404), or "<unknown status code>".
std::string_view reason_phrase(int status);

inline constexpr std::size_t k_unlimited_body = static_cast<std::size_t>(-1);

struct HttpClientOptions {
    // Sent as User-Agent: the update component's own product token, e.g. "orvane-updater/0.1.5".
    std::string user_agent;
    // The facility's switches; both off in every build meant for users.
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Whole-transfer limit; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    // A proxy URL (http, https, socks4, socks4a, socks5, socks5h); when absent, the environment decides.
    std::optional<std::string> proxy;
    // TEST ONLY: trust exactly the certificates in this PEM file instead of the system's trust store.
    // Certificates are still checked; nothing in the product sets this.
    std::optional<std::string> ca_file;
    // Cap for `get`; `get_streaming` leaves limits to its callbacks.
    std::size_t max_body_bytes = k_unlimited_body;
    // A stop requested here aborts a transfer under way within about a second (libcurl asks at least that
    // often, also while nothing arrives): the request fails with ErrorKind::Stopped, "the transfer was stopped".
    std::stop_token stop;
};

// The final response (after redirects) as seen before its body.
struct HttpResponseHead {
    int status = 0;
    std::string reason;  // as sent by the server; empty for HTTP/2 or when the server sent none
    HttpHeaders headers;
    std::string effective_url;
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

enum class TransferEnd {
    Complete,        // the whole body arrived
    StoppedByCaller  // a callback returned false; the transfer was abandoned
};

struct StreamResult {
    HttpResponseHead head;
    TransferEnd end = TransferEnd::Complete;
};

class HttpClient {
public:
    // Called once, before the first body byte of the final response (also for an empty body).
    // Return false to stop the transfer.
    using OnResponse = std::function<bool(int status, std::string_view reason, const HttpHeaders& headers)>;
    // Called for every piece of the body in order. Return false to stop the transfer.
    using OnChunk = std::function<bool(std::span<const std::byte> chunk)>;

    // Fails with ErrorKind::Config when an option is unusable (a proxy URL that does not parse or has an
    // unsupported scheme, a ca_file that cannot be read). Initialises libcurl once per process.
    static Result<HttpClient> create(HttpClientOptions options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET `url` with `headers` added to the request; blocks the calling thread until the transfer ends.
    // A client serves one request at a time (not thread-safe); it may be reused sequentially.
    // Exceptions thrown by the callbacks are caught and reported as ErrorKind::Other.
    Result<StreamResult> get_streaming(std::string_view url, const HttpHeaders& headers, const OnResponse& on_response,
                                       const OnChunk& on_chunk);

    // GET and collect the whole body. A body longer than options.max_body_bytes (by its Content-Length or
    // by what arrives) fails with ErrorKind::Http and "response body exceeds the limit of N bytes".
    Result<HttpResponse> get(std::string_view url, const HttpHeaders& headers);

    const HttpClientOptions& options() const { return m_options; }

private:
    struct Handle;
    HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle);

    HttpClientOptions m_options;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace orvane::update
