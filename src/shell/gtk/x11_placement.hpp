#pragma once
// Window placement where the windowing system allows a client to place its own windows (X11). Kept apart
// because Xlib's macros (Status, None, Bool) collide with ordinary C++ names.

#include <gtk/gtk.h>

#include <optional>

#include "shell/window_fit.hpp"

namespace orvane::shell::gtk {

// The part of the primary monitor (else the first one) that windows may cover: on X11 its work area
// (panels and docks left out), elsewhere its whole geometry. Nothing when the display knows no monitor.
std::optional<Rect> primary_work_area(GdkDisplay* display);

// Moves the window's surface to (x, y) of the desktop. Call once the window is realised and before it is
// first mapped. Does nothing on other windowing systems (Wayland lets no client place a window).
void move_window(GtkWidget* window, int x, int y);

}  // namespace orvane::shell::gtk
