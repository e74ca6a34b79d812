#include "shell/gtk/x11_placement.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace orvane::shell::gtk {

std::optional<Rect> primary_work_area(GdkDisplay* display)
{
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = nullptr;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) monitor = gdk_x11_display_get_primary_monitor(display);
#endif
    GListModel* monitors = gdk_display_get_monitors(display);
    GObject* first = nullptr;
    if (monitor == nullptr && monitors != nullptr && g_list_model_get_n_items(monitors) > 0) {
        first = static_cast<GObject*>(g_list_model_get_item(monitors, 0));
        monitor = GDK_MONITOR(first);
    }
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &area);
    else
        gdk_monitor_get_geometry(monitor, &area);
#else
    gdk_monitor_get_geometry(monitor, &area);
#endif
    if (first != nullptr) g_object_unref(first);
    return Rect{area.x, area.y, area.width, area.height};
}

void move_window(GtkWidget* window, int x, int y)
{
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(window);
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display)) return;
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
#else
    (void)window;
    (void)x;
    (void)y;
#endif
}

}  // namespace orvane::shell::gtk
