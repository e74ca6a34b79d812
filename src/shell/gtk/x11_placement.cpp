#include "shell/gtk/x11_placement.hpp"

#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace orvane::shell::gtk {

void center_on_primary_monitor(GtkWidget* window, int width, int height)
{
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(window);
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display)) return;
    GdkMonitor* monitor = gdk_x11_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int x = area.x + std::max(0, (area.width - width) / 2);
    int y = area.y + std::max(0, (area.height - height) / 2);
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
#else
    (void)window;
    (void)width;
    (void)height;
#endif
}

}  // namespace orvane::shell::gtk
