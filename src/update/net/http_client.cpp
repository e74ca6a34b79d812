#include "update/net/http_client.hpp"

#include "base/ascii.hpp"
#include "update/net/system_proxy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace orvane::update {
namespace {

// libcurl must be initialised once before any handle exists, and curl_global_init is not thread-safe.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's progress callback: the one place where a transfer that waits on a silent server still runs
// our code, so a stop request is noticed even when no byte arrives.
extern "C" int stop_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const StopToken*>(user)->stop_requested() ? 1 : 0;
}

// The protocol rules as bitmask options. libcurl 7.85 deprecated them for CURLOPT_PROTOCOLS_STR and
// CURLOPT_REDIR_PROTOCOLS_STR, which the libcurl of macOS 11 (7.64.1) does not have: it would refuse those,
// and the transfer would run with every protocol allowed. The bitmask forms exist in every libcurl since
// 7.19.4 and keep working in the newer ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr CURLoption k_option_protocols = CURLOPT_PROTOCOLS;
constexpr CURLoption k_option_redirect_protocols = CURLOPT_REDIR_PROTOCOLS;
#pragma GCC diagnostic pop

// Sets options on a handle and keeps the first refusal. libcurl refuses an option it does not know (an
// older library than the headers) or cannot apply; a transfer without one of ours could lose a rule (https
// only, certificate checks, the body limit), so a refusal fails the request instead.
class OptionSetter {
public:
    explicit OptionSetter(CURL* curl)
        : m_curl(curl)
    {
    }

    template <class Value>
    void set(CURLoption option, std::string_view name, Value value)
    {
        if (m_failure) return;
        if (CURLcode rc = curl_easy_setopt(m_curl, option, value); rc != CURLE_OK)
            m_failure = Error{ErrorKind::Config, "the HTTP library refused the option " + std::string(name) + ": " +
                                                     curl_easy_strerror(rc)};
    }

    std::optional<Error> take_failure() { return std::exchange(m_failure, std::nullopt); }

private:
    CURL* m_curl;
    std::optional<Error> m_failure;
};

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one transfer, shared with the libcurl callbacks through their user pointer.
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* curl = nullptr;
    HttpResponse response;
    bool header_block_complete = false;  // the blank line after the current response's headers was seen
    bool head_delivered = false;
    bool stopped_by_caller = false;
    std::optional<Error> failure;  // set by a callback; wins over libcurl's own error

    Error over_limit() const
    {
        if (!request->over_limit_message.empty()) return Error{ErrorKind::Http, request->over_limit_message};
        return Error{ErrorKind::Http,
                     "response body exceeds the limit of " + std::to_string(request->max_body_bytes) + " bytes"};
    }

    // Returns false when the body is not to be read.
    bool deliver_head()
    {
        head_delivered = true;
        HttpResponseHead& head = response.head;
        if (head.status == 0) {
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            head.status = static_cast<int>(code);
        }
        char* url = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effective_url = url;
        if (request->on_response && !request->on_response(head)) {
            stopped_by_caller = true;
            return false;
        }
        // A Content-Length over the cap is refused before a byte of the body is taken; a smaller one sizes
        // the buffer, but no further than a real release needs: the announced length is a hint, not a promise.
        if (const HttpHeader* length = find_header(head.headers, "Content-Length")) {
            std::uint64_t n = 0;
            const std::string& v = length->value;
            auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec == std::errc() && ptr == v.data() + v.size()) {
                if (n > request->max_body_bytes) {
                    failure = over_limit();
                    return false;
                }
                response.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{256} << 20)));
            }
        }
        return true;
    }
};

void parse_status_line(std::string_view line, HttpResponseHead& head)
{
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    head = HttpResponseHead{};
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    auto sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    int status = 0;
    auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (ec == std::errc() && ptr == code.data() + code.size()) head.status = status;
    if (sp2 != std::string_view::npos) head.reason = std::string(trim_ascii_whitespace(rest.substr(sp2 + 1)));
}

extern "C" std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view raw(data, size * count);
    std::string_view line = trim_ascii_whitespace(raw);
    try {
        if (raw.starts_with("HTTP/")) {
            // A new response (an interim 1xx, a redirect, or the final one) starts.
            parse_status_line(line, t->response.head);
            t->header_block_complete = false;
        } else if (line.empty()) {
            t->header_block_complete = true;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->response.head.headers.push_back(HttpHeader{std::string(trim_ascii_whitespace(line.substr(0, colon))),
                                                          std::string(trim_ascii_whitespace(line.substr(colon + 1)))});
        }
    } catch (...) {
        t->failure = Error{ErrorKind::Other, "out of memory while reading response headers"};
        return 0;
    }
    return raw.size();
}

extern "C" std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    try {
        if (!t->head_delivered && !t->deliver_head()) return 0;
        std::vector<std::byte>& body = t->response.body;
        if (n > t->request->max_body_bytes - body.size()) {
            t->failure = t->over_limit();
            return 0;
        }
        auto chunk = std::span(reinterpret_cast<const std::byte*>(data), n);
        body.insert(body.end(), chunk.begin(), chunk.end());
        if (t->request->on_chunk && !t->request->on_chunk(chunk)) {
            t->stopped_by_caller = true;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        t->failure = Error{ErrorKind::Other, "out of memory while receiving the response body"};
        return 0;
    } catch (const std::exception& e) {
        t->failure = Error{ErrorKind::Other, e.what()};
        return 0;
    } catch (...) {
        t->failure = Error{ErrorKind::Other, "unknown failure in a response callback"};
        return 0;
    }
    return n;
}

}  // namespace

const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name)
{
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return &h;
    return nullptr;
}

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

struct HttpClient::Handle {
    CurlPtr curl;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

HttpClient::HttpClient(Transport transport, std::unique_ptr<Handle> handle)
    : m_transport(std::move(transport))
    , m_handle(std::move(handle))
{
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(Transport transport)
{
    global_init();
    if (transport.test_ca_file) {
        std::FILE* f = std::fopen(transport.test_ca_file->c_str(), "rb");
        if (!f) {
            Error e = os_error(errno);
            return fail(ErrorKind::Config, "cannot read CA file " + *transport.test_ca_file + ": " + e.message,
                        e.sys_errno);
        }
        std::fclose(f);
    }
    auto handle = std::make_unique<Handle>();
    handle->curl.reset(curl_easy_init());
    if (!handle->curl) return fail(ErrorKind::Config, "could not create an HTTP client handle");
    return HttpClient(std::move(transport), std::move(handle));
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request)
{
    CURL* c = m_handle->curl.get();
    curl_easy_reset(c);
    m_handle->error_buffer[0] = '\0';

    SlistPtr header_list;
    if (!request.accept.empty()) {
        header_list.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
        if (!header_list) return fail(ErrorKind::Other, "out of memory");
    }

    Transfer t;
    t.request = &request;
    t.curl = c;

    const UpdateSwitches& switches = m_transport.switches;
    // Without the insecure-transport switch only https is spoken, on the first request and on every
    // redirect: a redirect must not move the transfer to a channel anyone on the path can rewrite.
    const long protocols = switches.insecure_transport ? CURLPROTO_HTTP | CURLPROTO_HTTPS : CURLPROTO_HTTPS;
    OptionSetter options(c);
    options.set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", m_handle->error_buffer.data());
    options.set(CURLOPT_URL, "CURLOPT_URL", request.url.c_str());
    options.set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
    options.set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    options.set(k_option_protocols, "CURLOPT_PROTOCOLS", protocols);
    options.set(k_option_redirect_protocols, "CURLOPT_REDIR_PROTOCOLS", protocols);
    options.set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
    options.set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 10L);
    options.set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", m_transport.user_agent.c_str());
    options.set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", switches.accept_invalid_certs ? 0L : 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", switches.accept_invalid_hostnames ? 0L : 2L);
    if (m_transport.test_ca_file) {
        options.set(CURLOPT_CAINFO, "CURLOPT_CAINFO", m_transport.test_ca_file->c_str());
        // Not checked: a TLS backend without CA folders (Secure Transport) refuses it, and then has no
        // folder to read either.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // The environment's proxy, which libcurl applies itself, else the system's, which the web view follows
    // too. no_proxy keeps its say over the system's (libcurl reads it).
    if (!environment_names_proxy(request.url))
        if (auto proxy = system_proxy_for(request.url, request.stop))
            options.set(CURLOPT_PROXY, "CURLOPT_PROXY", proxy->c_str());
    // A proxy's CONNECT answer is not the server's response; keeping it out of the header callback keeps
    // "a response arrived" meaning the server's.
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "CURLOPT_SUPPRESS_CONNECT_HEADERS", 1L);
    options.set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", header_list.get());
    options.set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", header_callback);
    options.set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &t);
    options.set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", write_callback);
    options.set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &t);
    if (request.stop.stop_possible()) {
        options.set(CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", stop_callback);
        options.set(CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", &request.stop);
        options.set(CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);
    }
    if (auto refused = options.take_failure()) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        return std::unexpected(std::move(*refused));
    }

    CURLcode rc = curl_easy_perform(c);
    // Nothing of this request may outlive it: the handle is reused by the next request.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);

    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(ErrorKind::Stopped, "the transfer was stopped");
    if (rc == CURLE_OK) {
        // An empty body never reached the write callback: its head is delivered here.
        if (!t.head_delivered && !t.deliver_head()) {
            if (t.failure) return std::unexpected(std::move(*t.failure));
            t.response.end = TransferEnd::StoppedByCaller;
        }
        return std::move(t.response);
    }
    if (rc == CURLE_WRITE_ERROR && t.stopped_by_caller) {
        t.response.end = TransferEnd::StoppedByCaller;
        return std::move(t.response);
    }

    std::string text = m_handle->error_buffer[0] ? std::string(m_handle->error_buffer.data()) : curl_easy_strerror(rc);
    // A response "arrived" when its body started, or when a complete header block came that libcurl
    // will not follow: a cut after that point is a body that could not be read, not a missing response.
    const HttpResponseHead& head = t.response.head;
    bool final_response_seen =
        t.head_delivered || (t.header_block_complete && head.status >= 200 &&
                             !(is_redirect(head.status) && find_header(head.headers, "Location")));
    if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL) final_response_seen = false;
    return fail(final_response_seen ? ErrorKind::Http : ErrorKind::Network, std::move(text));
}

}  // namespace orvane::update
