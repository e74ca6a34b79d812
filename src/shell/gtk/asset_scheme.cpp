// The asset scheme: each request is answered at once from the application's `serve`, with its status,
// content type and headers.

#include <libsoup/soup.h>

#include "shell/boundary.hpp"
#include "shell/gtk/objects.hpp"

namespace orvane::shell::gtk {
namespace {

void on_serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse answer = serve_asset(*static_cast<const AssetScheme*>(data), path != nullptr ? path : "");

    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset_header_fields(answer))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetScheme& assets)
{
    webkit_web_context_register_uri_scheme(context, assets.scheme.c_str(), on_serve_asset,
                                           const_cast<AssetScheme*>(&assets), nullptr);
}

}  // namespace orvane::shell::gtk
