#pragma once
// The navigation policy: which URLs stay in the window, which go to the system's default handler, and what
// becomes of new-window requests, downloads and page command requests. Platform-free: a window shell only
// translates its events into these calls and their answers back into its own API.

#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "url/url.hpp"

namespace orvane::policy {

// True when `url` may load inside the main window. Pure; no allocation, no I/O; any thread.
bool is_in_app_url(const url::Url& url, const config::NavigationHosts& hosts);
// The same with this build's compiled hosts.
bool is_in_app_url(const url::Url& url);

// True exactly for the schemes the operating system should open: http, https, mailto, otpauth.
bool has_external_scheme(const url::Url& url);

// Hands a URL text to the operating system's default handler. Implementations return at once and
// report nothing: the handlers ignore every outcome.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(std::string_view url_text) = 0;
};

// Navigation handler: true lets the navigation proceed; a refused URL with an external scheme is handed
// to `opener` (its serialised text).
bool decide_navigation(const url::Url& url, const config::NavigationHosts& hosts, UrlOpener& opener);

enum class NewWindowResponse { Allow, Create, Deny };
// New-window handler: always Deny; an external-scheme URL is handed to `opener` first.
NewWindowResponse decide_new_window(const url::Url& url, UrlOpener& opener);

// Download handler, "requested" event: true lets the download proceed.
bool decide_download(const url::Url& url, const config::NavigationHosts& hosts);

// The page bridge's answer to a command request from a page: this application grants no command, so every
// request is refused with this text ("Command <name> not allowed by ACL" for "plugin:" names,
// "Command <name> not found" otherwise).
std::string refuse_page_command(std::string_view command_name);

}  // namespace orvane::policy
