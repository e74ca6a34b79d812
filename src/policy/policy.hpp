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

// What becomes of a URL the window was asked to load. The policy only answers; the window acts on the
// answer (loads, hands the URL's serialised text to the system's default handler, or does nothing).
enum class Decision { Allow, OpenExternally, Block };

// Navigation handler: in-app URLs load; refused URLs with an external scheme go to the system.
Decision decide_navigation(const url::Url& url, const config::NavigationHosts& hosts);

// New-window handler: a second window never opens (never Allow); an external-scheme URL goes to the system.
Decision decide_new_window(const url::Url& url);

// Download handler, "requested" event: true lets the download proceed.
bool decide_download(const url::Url& url, const config::NavigationHosts& hosts);

// The page bridge's answer to a command request from a page: this application grants no command, so every
// request is refused with this text ("Command <name> not allowed by ACL" for "plugin:" names,
// "Command <name> not found" otherwise).
std::string refuse_page_command(std::string_view command_name);

}  // namespace orvane::policy
