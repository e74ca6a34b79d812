#pragma once
// Which proxy the desktop's own settings name for a URL, so that the update requests go where the web view's
// requests go. The environment keeps precedence: when it names a proxy for the URL's scheme, libcurl applies
// it (with no_proxy) and the system is not asked; no_proxy is honoured by libcurl for a system proxy too.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::update {

// Whether the environment names a proxy for `url` the way libcurl looks for one: "<scheme>_proxy" (for
// http only in lower case, as libcurl ignores HTTP_PROXY), "<SCHEME>_PROXY", then "all_proxy"/"ALL_PROXY".
// An empty value counts as unset.
bool environment_names_proxy(std::string_view url);

// The system's proxy for `url`, written as libcurl takes it ("http://host:port", "socks5h://host:port"),
// or nullopt for a direct connection, for settings that cannot be read and for proxies libcurl cannot use.
// Linux: GIO's default GProxyResolver (the desktop's GSettings, PAC through its resolver). macOS: the
// system configuration through CFNetworkCopyProxiesForURL. Blocks while a resolver evaluates; call it on
// the worker that makes the request.
std::optional<std::string> system_proxy_for(std::string_view url);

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

}  // namespace orvane::update
