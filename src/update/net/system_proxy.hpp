#pragma once
// Which proxy the desktop's own settings name for a URL, so that the update requests go where the web view's
// requests go. The environment keeps precedence: when it names a proxy for the URL's scheme, libcurl applies
// it (with no_proxy) and the system is not asked; no_proxy is honoured by libcurl for a system proxy too.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/stop_token.hpp"

namespace orvane::update {

// Whether the environment names a proxy for `url` the way libcurl looks for one: "<scheme>_proxy" (for
// http only in lower case, as libcurl ignores HTTP_PROXY), "<SCHEME>_PROXY", then "all_proxy"/"ALL_PROXY".
// An empty value counts as unset.
bool environment_names_proxy(std::string_view url);

// The system's proxy for `url`, written as libcurl takes it ("http://host:port", "socks5h://host:port"),
// or nullopt for a direct connection, for settings that cannot be read and for proxies libcurl cannot use.
// Linux: GIO's default GProxyResolver (the desktop's GSettings, PAC through its resolver). macOS: the
// system configuration through CFNetworkCopyProxiesForURL, a proxy auto-configuration file run through
// CFNetwork on the calling thread's run loop within k_pac_time_bound (read_proxy_list, pac_wait_slice).
// Blocks while a resolver evaluates; call it on the worker that makes the request. macOS gives up a PAC
// evaluation when `stop` is requested (direct, then); GIO's lookup is not stopped.
std::optional<std::string> system_proxy_for(std::string_view url, const StopToken& stop = {});

// Loads the system's proxy resolver on the calling thread; call it on the main thread before a worker asks
// system_proxy_for. GIO loads its proxy module under a lock of its own and that module initialises GSettings;
// a main thread initialising GSettings at the same moment (the colour-scheme follower) then waits for the
// module lock while the worker waits for GSettings: a deadlock. Done once up front, neither waits.
void prepare_system_proxy();

// A proxy URL as a resolver reports it, turned into libcurl's form: "socks://" and "socks5://" become
// "socks5h://" (the proxy resolves the host name, as the desktop's own clients let it), "http://",
// "https://", "socks4://", "socks4a://" and "socks5h://" stay. nullopt for "direct://" and anything else.
std::optional<std::string> curl_proxy_form(std::string_view proxy);

// The proxy to use from a resolver's answer, a list in order of preference: the first entry libcurl can
// speak, in curl_proxy_form's form; nullopt when "direct://" comes before any such entry or none is usable.
std::optional<std::string> choose_proxy(std::span<const char* const> answers);

// One entry of a proxy list as CFNetwork gives it (CFNetworkCopyProxiesForURL, or a PAC file's answer), in
// plain values: the macOS code only converts the dictionaries.
struct SystemProxyEntry {
    enum class Type {
        Direct,     // kCFProxyTypeNone
        Http,       // kCFProxyTypeHTTP
        Https,      // kCFProxyTypeHTTPS: the proxy for https URLs, spoken to in plain HTTP (CONNECT)
        Socks,      // kCFProxyTypeSOCKS
        PacUrl,     // kCFProxyTypeAutoConfigurationURL: `pac` is the file's URL
        PacScript,  // kCFProxyTypeAutoConfigurationJavaScript: `pac` is the script itself
        Other,      // any other type (FTP, a type this code does not know)
    };
    Type type = Type::Other;
    std::string host;  // Http, Https, Socks
    int port = 0;
    std::string pac;
};

// What such a list says. Proxy: `value` is the proxy in libcurl's form. RunPacUrl, RunPacScript: the list
// leaves the choice to a PAC file (`value`: its URL or its script), whose own answer is then read with
// `from_pac`.
struct ProxyAnswer {
    enum class Kind { Direct, Proxy, RunPacUrl, RunPacScript };
    Kind kind = Kind::Direct;
    std::string value;
    friend bool operator==(const ProxyAnswer&, const ProxyAnswer&) = default;
};

// Reads `entries` in order of preference: a direct entry ends the list (Direct); an HTTP, HTTPS or SOCKS
// entry with a host and a port in 1..65535 is the proxy ("http://host:port" for HTTP and HTTPS,
// "socks5h://host:port" for SOCKS, an IPv6 host bracketed); a PAC entry with its URL or script asks for it to
// be run, except in a PAC file's own answer (`from_pac`), where it is passed over like any entry libcurl
// cannot use. Nothing usable: Direct.
ProxyAnswer read_proxy_list(std::span<const SystemProxyEntry> entries, bool from_pac = false);

// The longest a PAC file may take to fetch and run for one request; after it, and on an error or a stop
// request, the answer is direct, as it is when the file's own answer holds nothing usable.
inline constexpr std::chrono::milliseconds k_pac_time_bound{10'000};
// How long to run the run loop next while a PAC evaluation is under way, given the time it has run: a
// slice of at most 250 ms (so that a stop is noticed soon), none once the bound is reached or a stop was
// requested.
std::optional<std::chrono::milliseconds> pac_wait_slice(std::chrono::milliseconds elapsed, bool stop_requested);

}  // namespace orvane::update
