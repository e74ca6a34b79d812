#pragma once
// GTK 4 + WebKitGTK 6.0 window shell (pkg-config: gtk4 gtk4-x11 webkitgtk-6.0 x11).
// Only the backend's own tests include this header; the application uses src/shell/shell.hpp.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/shell.hpp"

namespace orvane::shell::gtk {

// The toolkit objects behind a shell object of this backend (for tests that inspect them).
GtkApplication* native_application(Application& app);
GtkWindow* native_window(Window& window);
WebKitWebView* native_web_view(Window& window);

// The default menu bar in its GTK form (what Application::default_menu_bar returns).
MenuBar gtk_default_menu_bar(std::string_view application_name);

// The command name of a page bridge message: the string itself, or the "cmd" member of an object when
// it is a string; otherwise empty.
std::string page_command_name(JSCValue* message);

}  // namespace orvane::shell::gtk
