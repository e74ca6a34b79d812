#include "update/net/system_proxy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "base/ascii.hpp"

namespace orvane::update {
namespace {

bool set_and_not_empty(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value != nullptr && *value != '\0';
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

bool environment_names_proxy(std::string_view url)
{
    const auto colon = url.find(':');
    // Without a colon the scheme is empty and only the all_proxy pair is consulted.
    const std::string scheme = ascii_lowercase(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    if (!scheme.empty()) {
        if (set_and_not_empty(scheme + "_proxy")) return true;
        // A CGI program gets the request's "Proxy:" header as HTTP_PROXY; libcurl never reads it.
        if (scheme != "http" && set_and_not_empty(ascii_upper(scheme) + "_PROXY")) return true;
    }
    return set_and_not_empty("all_proxy") || set_and_not_empty("ALL_PROXY");
}

std::optional<std::string> curl_proxy_form(std::string_view proxy)
{
    const auto separator = proxy.find("://");
    if (separator == std::string_view::npos || separator + 3 == proxy.size()) return std::nullopt;
    const std::string scheme = ascii_lowercase(proxy.substr(0, separator));
    const std::string_view rest = proxy.substr(separator + 3);
    static constexpr std::array<std::string_view, 5> k_kept = {"http", "https", "socks4", "socks4a", "socks5h"};
    for (std::string_view kept : k_kept)
        if (scheme == kept) return scheme + "://" + std::string(rest);
    if (scheme == "socks" || scheme == "socks5") return "socks5h://" + std::string(rest);
    return std::nullopt;
}

std::optional<std::string> choose_proxy(std::span<const char* const> answers)
{
    // A proxy libcurl cannot speak is passed over; "direct://" ends the list.
    for (const char* answer : answers) {
        if (std::string_view(answer).starts_with("direct://")) break;
        if (auto form = curl_proxy_form(answer)) return form;
    }
    return std::nullopt;
}

ProxyAnswer read_proxy_list(std::span<const SystemProxyEntry> entries, bool from_pac)
{
    using Type = SystemProxyEntry::Type;
    for (const SystemProxyEntry& entry : entries) {
        switch (entry.type) {
        case Type::Direct: return {};
        case Type::Http:
        case Type::Https:
        case Type::Socks: {
            if (entry.host.empty() || entry.port <= 0 || entry.port > 65535) continue;
            const bool ipv6 = entry.host.find(':') != std::string::npos;
            const std::string host = ipv6 ? "[" + entry.host + "]" : entry.host;
            return {ProxyAnswer::Kind::Proxy, std::string(entry.type == Type::Socks ? "socks5h" : "http") + "://" +
                                                  host + ":" + std::to_string(entry.port)};
        }
        case Type::PacUrl:
        case Type::PacScript:
            if (from_pac || entry.pac.empty()) continue;
            return {entry.type == Type::PacUrl ? ProxyAnswer::Kind::RunPacUrl : ProxyAnswer::Kind::RunPacScript,
                    entry.pac};
        case Type::Other: continue;
        }
    }
    return {};
}

std::optional<std::chrono::milliseconds> pac_wait_slice(std::chrono::milliseconds elapsed, bool stop_requested)
{
    constexpr std::chrono::milliseconds k_slice{250};
    if (stop_requested || elapsed >= k_pac_time_bound) return std::nullopt;
    return std::min(k_slice, k_pac_time_bound - elapsed);
}

}  // namespace orvane::update
