// The desktop's proxy settings through GIO: the default GProxyResolver is the desktop's own (GSettings
// "org.gnome.system.proxy" on GNOME, libproxy elsewhere, PAC files evaluated by their service), the one
// the web view's network process follows too.

#include <gio/gio.h>

#include <string>

#include "update/net/system_proxy.hpp"

namespace orvane::update {

void prepare_system_proxy() { (void)g_proxy_resolver_get_default(); }

std::optional<std::string> system_proxy_for(std::string_view url, const StopToken&)
{
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // owned by GIO
    if (resolver == nullptr) return std::nullopt;
    const std::string text(url);
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, text.c_str(), nullptr, &error);
    if (proxies == nullptr) {
        // Settings that cannot be read leave the request where libcurl would send it on its own.
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> chosen = choose_proxy({proxies, g_strv_length(proxies)});
    g_strfreev(proxies);
    return chosen;
}

}  // namespace orvane::update
