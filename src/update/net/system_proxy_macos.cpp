// The system's proxy settings on macOS: the configuration of the network service in use, as CFNetwork
// reads it for a URL (the same settings the system web view follows), with a proxy auto-configuration file
// run through CFNetwork. What the lists say and how long a PAC file may take is system_proxy.hpp's
// (read_proxy_list, pac_wait_slice); this file converts CFNetwork's dictionaries and runs the PAC file.

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <string>
#include <vector>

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

CFURLRef make_url(std::string_view text)
{
    return CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, nullptr);
}

SystemProxyEntry::Type entry_type(CFStringRef type)
{
    using Type = SystemProxyEntry::Type;
    if (CFEqual(type, kCFProxyTypeNone)) return Type::Direct;
    if (CFEqual(type, kCFProxyTypeHTTP)) return Type::Http;
    if (CFEqual(type, kCFProxyTypeHTTPS)) return Type::Https;
    if (CFEqual(type, kCFProxyTypeSOCKS)) return Type::Socks;
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) return Type::PacUrl;
    if (CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript)) return Type::PacScript;
    return Type::Other;
}

// CFNetwork's proxy dictionaries as plain entries; an entry that is no dictionary or names no type is left out.
std::vector<SystemProxyEntry> entries_of(CFArrayRef proxies)
{
    std::vector<SystemProxyEntry> entries;
    for (CFIndex i = 0; i < CFArrayGetCount(proxies); ++i) {
        auto dictionary = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies, i));
        if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) continue;
        auto type = static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, kCFProxyTypeKey));
        if (type == nullptr) continue;
        SystemProxyEntry entry;
        entry.type = entry_type(type);
        entry.host = utf8(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, kCFProxyHostNameKey))).value_or("");
        if (auto port = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, kCFProxyPortNumberKey)))
            if (!CFNumberGetValue(port, kCFNumberIntType, &entry.port)) entry.port = 0;
        if (entry.type == SystemProxyEntry::Type::PacUrl) {
            auto pac = static_cast<CFURLRef>(CFDictionaryGetValue(dictionary, kCFProxyAutoConfigurationURLKey));
            if (pac != nullptr) entry.pac = utf8(CFURLGetString(pac)).value_or("");
        } else if (entry.type == SystemProxyEntry::Type::PacScript) {
            auto script =
                static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, kCFProxyAutoConfigurationJavaScriptKey));
            entry.pac = utf8(script).value_or("");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A PAC evaluation's outcome, which CFNetwork's callback fills on this thread's run loop.
struct PacRun {
    bool done = false;
    std::optional<std::vector<SystemProxyEntry>> answer;  // nullopt: failed
};

void pac_finished(void* client, CFArrayRef proxies, CFErrorRef error)
{
    auto* run = static_cast<PacRun*>(client);
    run->done = true;
    // The list is CFNetwork's only for this call: it is converted here.
    if (error == nullptr && proxies != nullptr) run->answer = entries_of(proxies);
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// Fetches and runs the PAC file (or script) of `answer` for `target` on this thread's run loop, which this
// worker runs for nothing else, within the time bound; the file's answer, or nullopt.
std::optional<std::vector<SystemProxyEntry>> run_pac(const ProxyAnswer& answer, CFURLRef target, const StopToken& stop)
{
    PacRun run;
    CFStreamClientContext context{0, &run, nullptr, nullptr, nullptr};
    // Handed over retained (the Swift interface returns it as a managed object): released once removed.
    CfReleaser<CFRunLoopSourceRef> source{nullptr};
    if (answer.kind == ProxyAnswer::Kind::RunPacUrl) {
        CfReleaser<CFURLRef> pac{make_url(answer.value)};
        if (!pac.ref) return std::nullopt;
        source.ref = CFNetworkExecuteProxyAutoConfigurationURL(pac.ref, target, pac_finished, &context);
    } else {
        CfReleaser<CFStringRef> script{
            CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(answer.value.data()),
                                    static_cast<CFIndex>(answer.value.size()), kCFStringEncodingUTF8, false)};
        if (!script.ref) return std::nullopt;
        source.ref = CFNetworkExecuteProxyAutoConfigurationScript(script.ref, target, pac_finished, &context);
    }
    if (!source.ref) return std::nullopt;

    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.ref, kCFRunLoopDefaultMode);
    const auto started = std::chrono::steady_clock::now();
    while (!run.done) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        auto slice = pac_wait_slice(elapsed, stop.stop_requested());
        if (!slice) break;
        // Finished: the mode has no source left, so nothing more will come.
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, std::chrono::duration<double>(*slice).count(), true) ==
            kCFRunLoopRunFinished)
            break;
    }
    // An evaluation given up must not call back into `run`, which goes with this frame.
    CFRunLoopSourceInvalidate(source.ref);
    CFRunLoopRemoveSource(loop, source.ref, kCFRunLoopDefaultMode);
    return run.answer;
}

}  // namespace

// CFNetwork has no module loading to race with: nothing to prepare.
void prepare_system_proxy() {}

std::optional<std::string> system_proxy_for(std::string_view url, const StopToken& stop)
{
    CfReleaser<CFURLRef> target{make_url(url)};
    if (!target.ref) return std::nullopt;
    CfReleaser<CFDictionaryRef> settings{CFNetworkCopySystemProxySettings()};
    if (!settings.ref) return std::nullopt;
    CfReleaser<CFArrayRef> proxies{CFNetworkCopyProxiesForURL(target.ref, settings.ref)};
    if (!proxies.ref) return std::nullopt;

    const std::vector<SystemProxyEntry> entries = entries_of(proxies.ref);
    ProxyAnswer answer = read_proxy_list(entries);
    if (answer.kind == ProxyAnswer::Kind::RunPacUrl || answer.kind == ProxyAnswer::Kind::RunPacScript) {
        auto pac_answer = run_pac(answer, target.ref, stop);
        answer = pac_answer ? read_proxy_list(*pac_answer, true) : ProxyAnswer{};
    }
    if (answer.kind != ProxyAnswer::Kind::Proxy) return std::nullopt;
    return answer.value;
}

}  // namespace orvane::update
