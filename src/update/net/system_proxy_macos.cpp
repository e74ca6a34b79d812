// The system's proxy settings on macOS: the configuration of the network service in use, as CFNetwork
// reads it for a URL (the same settings the system web view follows).

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "update/net/system_proxy.hpp"

namespace orvane::update {
namespace {

template <typename T>
struct CfReleaser {
    T ref;
    ~CfReleaser()
    {
        if (ref) CFRelease(ref);
    }
};

std::optional<std::string> utf8(CFStringRef text)
{
    if (text == nullptr) return std::nullopt;
    const CFIndex length = CFStringGetLength(text);
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(text, out.data(), capacity, kCFStringEncodingUTF8)) return std::nullopt;
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace

// CFNetwork has no module loading to race with: nothing to prepare.
void prepare_system_proxy() {}

std::optional<std::string> system_proxy_for(std::string_view url)
{
    CfReleaser<CFURLRef> target{CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                                                     static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr)};
    if (!target.ref) return std::nullopt;
    CfReleaser<CFDictionaryRef> settings{CFNetworkCopySystemProxySettings()};
    if (!settings.ref) return std::nullopt;
    CfReleaser<CFArrayRef> proxies{CFNetworkCopyProxiesForURL(target.ref, settings.ref)};
    if (!proxies.ref) return std::nullopt;

    // In order of preference; kCFProxyTypeNone (direct) ends the list. A proxy auto-configuration entry
    // needs its script run on a run loop, which this worker has not got: it is passed over, as is any
    // other type libcurl cannot speak.
    for (CFIndex i = 0; i < CFArrayGetCount(proxies.ref); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies.ref, i));
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
        auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
        if (type == nullptr) continue;
        if (CFEqual(type, kCFProxyTypeNone)) return std::nullopt;
        const char* scheme = nullptr;
        // kCFProxyTypeHTTPS names the proxy for https URLs, which is spoken to in plain HTTP (CONNECT).
        if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS))
            scheme = "http";
        else if (CFEqual(type, kCFProxyTypeSOCKS))
            scheme = "socks5h";
        else
            continue;
        auto host = utf8(static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyHostNameKey)));
        auto port_number = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
        int port = 0;
        if (!host || host->empty() || port_number == nullptr ||
            !CFNumberGetValue(port_number, kCFNumberIntType, &port) || port <= 0 || port > 65535)
            continue;
        const bool ipv6 = host->find(':') != std::string::npos;
        return std::string(scheme) + "://" + (ipv6 ? "[" + *host + "]" : *host) + ":" + std::to_string(port);
    }
    return std::nullopt;
}

}  // namespace orvane::update
