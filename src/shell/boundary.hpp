#pragma once
// Where a toolkit calls into the application. No exception may cross back into the toolkit (a C signal or
// an Objective-C delegate method), so every such entry runs the application's code through `contain_exceptions`: an
// exception stops there, leaves one line on standard error, and the entry gives its most cautious answer.
// The calls below are the handlers' entries that every backend makes the same way. Main thread, like the
// handlers themselves; `contain_exceptions` itself is pure.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/shell.hpp"

namespace orvane::shell {

// Writes "<what> threw: <message>" (or "<what> threw an exception of unknown type") to standard error for
// the exception being handled. Call it only from inside a catch handler.
void report_escaped_exception(std::string_view what) noexcept;

// Runs `body`. True when it returned; false when it threw, which is reported naming `what` and goes no
// further, so that the caller gives its cautious answer.
template <class Body>
bool contain_exceptions(std::string_view what, Body&& body) noexcept
{
    static_assert(std::is_void_v<std::invoke_result_t<Body&&>>, "a guarded body reports through its captures");
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        report_escaped_exception(what);
        return false;
    }
}

// The setup step's result; an exception it throws becomes its error (its message, or "unknown failure").
// No step succeeds.
Status run_setup_step(const SetupStep& step, Application& app);

// The navigation handler's verdict on `target`; Cancel when there is no handler or it throws.
Verdict ask_navigation(const WindowHandlers& handlers, const url::Url& target);
// Tells the new-window handler, if any, of a page's request for a window.
void tell_new_window(const WindowHandlers& handlers, const url::Url& requested);
// Tells the page-load handler, if any, of a load phase of the top-level page.
void tell_page_load(const WindowHandlers& handlers, Window& window, PageLoad load);

// Asks the download handler about a download requested from `source`; Cancel when there is no handler or
// it throws, so that nothing is written.
Verdict ask_download(const DownloadHandler& handler, const url::Url& source);
// Tells the download handler, if any, that the download from `source` ended; `destination` is the saved
// file's path when known.
void tell_download_finished(const DownloadHandler& handler, const url::Url& source, std::string destination,
                            bool succeeded);

// The error text a page's command request fails with: the handler's answer, or "Command not allowed"
// when there is no handler or it throws.
inline constexpr std::string_view k_refused_page_command = "Command not allowed";
std::string answer_page_command(const PageCommandHandler& handler, std::string_view command_name);

// The asset scheme's answer for `path`: what `serve` gives, with a plain-text content type when it names
// none; a 404 when there is no `serve`, a 500 when it throws.
AssetResponse serve_asset(const AssetScheme& assets, std::string_view path);

// For an engine that takes a request's path as its URL has it (NSURLComponents.percentEncodedPath): "/"
// for an empty path, as the scheme's root URL ("<scheme>://<host>") asks for the root.
std::string_view asset_request_path(std::string_view percent_encoded_path);

// The header fields of an asset response as every engine is given them: the served headers, then
// Content-Type (the answer's content type) and Content-Length (its body's size), each in place of any
// served field of the same name (names compared without case).
std::vector<std::pair<std::string, std::string>> asset_header_fields(const AssetResponse& answer);

// Hands an activated menu item to the menu handler, if any.
void tell_menu_item(const MenuEventHandler& handler, Application& app, std::string_view item_id);

}  // namespace orvane::shell
