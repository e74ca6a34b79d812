// Downloads: decided on the download's own request URL (links with a download attribute reach no
// response decision) and again on the URL its redirects led it to, then saved under a reserved name, and
// their end told to the window's handler. A download may outlive the application object and its window,
// so each finds its window through its web view and finds none once that window is gone.

#include "shell/boundary.hpp"
#include "shell/download_name.hpp"
#include "shell/gtk/objects.hpp"

namespace orvane::shell::gtk {
namespace {

constexpr const char* k_download_key = "orvane-shell-download";

struct DownloadState {
    std::string placeholder;  // the file reserved for it, empty before the destination was decided
    bool failed = false;
};

DownloadState* state_of(WebKitDownload* download)
{
    return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), k_download_key));
}

std::optional<url::Url> source_of(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? parse_uri(webkit_uri_request_get_uri(request)) : std::nullopt;
}

// WebKit tells of no redirect of a download, but its response is there before the destination is decided:
// a response from another URL than the one the handler allowed came through redirects, and the handler
// decides on that URL too. Unknown once the window is gone: refused.
bool redirect_allowed(WebKitDownload* download)
{
    WebKitURIResponse* response = webkit_download_get_response(download);
    auto reached = response ? parse_uri(webkit_uri_response_get_uri(response)) : std::nullopt;
    auto source = source_of(download);
    if (!reached || (source && reached->href() == source->href())) return true;
    GtkShellWindow* window = window_for_view(webkit_download_get_web_view(download));
    return window != nullptr && ask_download(window->handlers().download, *reached) == Verdict::Proceed;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    DownloadState* state = state_of(download);
    bool decided = contain_exceptions("the download destination", [&] {
        if (!redirect_allowed(download)) {
            webkit_download_cancel(download);
            return;
        }
        auto reserved = reserve_user_download(suggested != nullptr ? suggested : "");
        if (!reserved) {
            webkit_download_cancel(download);
            return;
        }
        if (state != nullptr) state->placeholder = *reserved;
        // The reserved file is our own empty placeholder: replacing it loses nothing.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, reserved->c_str());
    });
    if (!decided) webkit_download_cancel(download);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer)
{
    DownloadState* state = state_of(download);
    if (state == nullptr) return;
    state->failed = true;
    // Leave no empty file behind where a download was meant to be.
    remove_download_placeholder(state->placeholder);
}

void on_download_finished(WebKitDownload* download, gpointer)
{
    const DownloadState* state = state_of(download);
    contain_exceptions("the finished download", [&] {
        GtkShellWindow* window = window_for_view(webkit_download_get_web_view(download));
        auto source = source_of(download);
        if (window == nullptr || !source) return;
        const char* destination = webkit_download_get_destination(download);
        tell_download_finished(window->handlers().download, *source, destination != nullptr ? destination : "",
                               state != nullptr && !state->failed);
    });
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer)
{
    bool proceed = false;
    contain_exceptions("the download request", [&] {
        GtkShellWindow* window = window_for_view(webkit_download_get_web_view(download));
        auto source = source_of(download);
        proceed = window != nullptr && source && ask_download(window->handlers().download, *source) == Verdict::Proceed;
    });
    if (!proceed) {
        webkit_download_cancel(download);
        return;
    }
    g_object_set_data_full(G_OBJECT(download), k_download_key, new DownloadState,
                           [](gpointer state) { delete static_cast<DownloadState*>(state); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

gulong watch_downloads(WebKitNetworkSession* session)
{
    return g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace orvane::shell::gtk
