// The opener of URLs with the desktop's default handler (GIO), on the display's launch context so that
// the handler's window gets the focus.

#include <string>

#include "shell/boundary.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/url_opener_facility.hpp"

namespace orvane::shell {
namespace gtk {
namespace {

class SystemUrlOpener final : public UrlOpenerFacility {
public:
    void open(std::string_view url_text) override
    {
        contain_exceptions("the URL opener", [&] {
            std::string text(url_text);
            GObjectPtr<GAppLaunchContext> context;
            if (GdkDisplay* display = gdk_display_get_default())
                context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
            // The URL goes to the handler as one argument of an exec, never through a shell.
            g_app_info_launch_default_for_uri_async(
                text.c_str(), context.get(), nullptr,
                [](GObject*, GAsyncResult* result, gpointer) {
                    GError* error = nullptr;
                    if (!g_app_info_launch_default_for_uri_finish(result, &error)) GErrorPtr owned(error);
                },
                nullptr);
        });
    }
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Facility> make_system_url_opener() { return std::make_unique<gtk::SystemUrlOpener>(); }

}  // namespace orvane::shell
