// The smallest WebKitGTK program that shows the start page the way the application does: one window, one
// web view of the same inner size and user agent, the start-page files served under the same asset scheme
// with the same content-security policy. It is the baseline of the startup benchmark and lets the sandbox
// be exercised without the application.
//
// Usage: minimal_webkit [URL]   (default: <asset scheme>://localhost/index.html)

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>

#include "assets/assets.hpp"
#include "config/configuration.hpp"

namespace {

struct Page {
    std::string start_url;
    std::string csp;
    std::string user_agent;
};

Page g_page;

void serve_asset(WebKitURISchemeRequest* request, gpointer)
{
    auto answer = orvane::assets::resolve_asset(webkit_uri_scheme_request_get_path(request), g_page.csp);
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void activate(GtkApplication* app, gpointer)
{
    auto* context = webkit_web_context_get_default();
    const std::string scheme = g_page.start_url.substr(0, g_page.start_url.find(':'));
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Orvane");
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 1320, 860);
    webkit_settings_set_user_agent(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), g_page.user_agent.c_str());
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_page.start_url.c_str());
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv)
{
    auto configuration = orvane::config::compiled_configuration();
    if (!configuration) {
        std::fprintf(stderr, "minimal_webkit: %s\n", configuration.error().message.c_str());
        return 1;
    }
    const auto& navigation = configuration->navigation_hosts();
    g_page.start_url = argc > 1 ? argv[1] : navigation.asset_scheme + "://localhost/index.html";
    g_page.csp = configuration->content_security_policy();
    g_page.user_agent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0 Safari/605.1.15 OrvaneDesktop/" +
        configuration->version_text();

    GtkApplication* app = gtk_application_new("example.orvane.minimal", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    char* no_arguments[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, no_arguments);
    g_object_unref(app);
    return status;
}
