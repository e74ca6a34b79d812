#pragma once
// Window placement where the windowing system allows a client to place its own windows (X11). Kept apart
// because Xlib's macros (Status, None, Bool) collide with ordinary C++ names.

#include <gtk/gtk.h>

namespace orvane::shell::gtk {

// Moves the window's surface so that a window of width x height sits in the middle of the primary
// monitor. Call once the window is realised and before it is first mapped. Does nothing on other
// windowing systems (Wayland lets no client place a window) or when no monitor is known.
void center_on_primary_monitor(GtkWidget* window, int width, int height);

}  // namespace orvane::shell::gtk
