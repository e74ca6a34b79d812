#pragma once
// The HTTP client of the update chain: one GET at a time over libcurl, configured from a Transport. The
// manifest check and the archive download both go through `get`, which collects the body under a cap and
// lets its caller look at the response head and at every piece of the body as it arrives.
//
// Certificates are checked against the system's trust settings, redirects are followed (at most 10; https
// only unless the insecure-transport switch is on). The proxy is the environment's (as libcurl reads it),
// else the system's for the request's URL (system_proxy.hpp).
//
// Errors: ErrorKind::Network when no response arrived (connection, TLS, redirect limit, a
// redirect to a refused scheme), with libcurl's own error text; ErrorKind::Http when a response arrived
// but its body could not be read whole (connection cut, body over the cap); ErrorKind::Config when the
// client cannot be built from the transport.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "update/net/transport.hpp"

namespace orvane::update {

// The standard reason phrase of `status` ("Not Found" for 404), or "<unknown status code>".
std::string_view reason_phrase(int status);

inline constexpr std::size_t k_unlimited_body = static_cast<std::size_t>(-1);

// The final response (after redirects) as seen before its body.
struct HttpResponseHead {
    int status = 0;
    std::string reason;  // as sent by the server; empty for HTTP/2 or when the server sent none
    HttpHeaders headers;
    std::string effective_url;
};

// One GET. A struct, so that what a later caller needs slots in without touching the others.
struct HttpRequest {
    std::string url;
    // Sent as Accept; empty: none.
    std::string accept;
    // The body is refused, by its Content-Length or by what arrives, once it would exceed this.
    std::size_t max_body_bytes = k_unlimited_body;
    // The message of that refusal; empty: "response body exceeds the limit of N bytes".
    std::string over_limit_message;
    // Called once with the final response's head, before any body byte (also for an empty body).
    // Return false to leave the body unread: the transfer then ends as StoppedByCaller.
    std::function<bool(const HttpResponseHead&)> on_response;
    // Called for every piece of the body, in order, once it has been added to the response's body.
    // Return false to stop the transfer.
    std::function<bool(std::span<const std::byte>)> on_chunk;
    // A stop requested here aborts the transfer within about a second (libcurl asks at least that often,
    // also while nothing arrives): the request fails with ErrorKind::Stopped.
    StopToken stop;
};

enum class TransferEnd {
    Complete,        // the whole body arrived
    StoppedByCaller  // a callback returned false; the transfer was abandoned
};

struct HttpResponse {
    HttpResponseHead head;
    std::vector<std::byte> body;  // what arrived before the end
    TransferEnd end = TransferEnd::Complete;

    std::string_view body_text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

class HttpClient {
public:
    // Fails with ErrorKind::Config when the transport is unusable (a test CA file that cannot be read).
    // Initialises libcurl once per process.
    static Result<HttpClient> create(Transport transport);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Blocks the calling thread until the transfer ends. A client serves one request at a time (not
    // thread-safe); it may be reused sequentially. Exceptions thrown by the callbacks are caught and
    // reported as ErrorKind::Other.
    Result<HttpResponse> get(const HttpRequest& request);

    const Transport& transport() const { return m_transport; }

private:
    struct Handle;
    HttpClient(Transport transport, std::unique_ptr<Handle> handle);

    Transport m_transport;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace orvane::update
