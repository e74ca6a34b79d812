#pragma once
// GTK's cairo renderer for this process's windows when GL draws in software, as GTK 4.13.8 and later decide
// themselves and GTK 4.8 does not: there, a software GL renderer's first frames cost hundreds of milliseconds
// of shader compiles before the window shows anything.

#include <gtk/gtk.h>

namespace orvane::shell::gtk {

// When the user has not set GSK_RENDERER, the running GTK is older than 4.13.8 and a GL context of
// `display` names a software rasteriser (shell/software_gl.hpp), every surface of this process gets the
// cairo renderer. A display whose GL is a hardware driver, or that has no GL (GTK then falls back to cairo
// itself), is left to GTK's default. Nothing of the choice reaches a program this process starts: the
// environment is as it was before the call. Main thread, after gtk_init and before any surface is made;
// only the first call does anything.
void choose_renderer_for_software_gl(GdkDisplay* display);

}  // namespace orvane::shell::gtk
