#include "shell/gtk/renderer_choice.hpp"

#include <epoxy/gl.h>

#include <optional>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/software_gl.hpp"

namespace orvane::shell::gtk {
namespace {

// GL_RENDERER of a new GL context of `display` (the kind GTK's GL renderer would make), or nullopt when
// the display has no GL.
std::optional<std::string> display_gl_renderer(GdkDisplay* display)
{
    if (!gdk_display_prepare_gl(display, nullptr)) return std::nullopt;
    GObjectPtr<GdkGLContext> context(gdk_display_create_gl_context(display, nullptr));
    if (!context || !gdk_gl_context_realize(context.get(), nullptr)) return std::nullopt;
    gdk_gl_context_make_current(context.get());
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> text;
    if (renderer != nullptr) text = renderer;
    gdk_gl_context_clear_current();
    return text;
}

}  // namespace

void choose_renderer_for_software_gl(GdkDisplay* display)
{
    static bool asked = false;
    if (asked || display == nullptr) return;
    asked = true;
    // The user's own choice, whatever it names, is GTK's to apply; newer GTK releases judge the GL
    // themselves.
    if (g_getenv("GSK_RENDERER") != nullptr || gtk_check_version(4, 13, 8) == nullptr) return;
    auto renderer = display_gl_renderer(display);
    if (!renderer || !is_software_gl(*renderer)) return;

    // GTK has no call that chooses a renderer. It reads GSK_RENDERER once, when it makes the process's first
    // renderer for a surface, and keeps that answer for every later surface (windows, menus, dialogs). So
    // the variable is set only while that first renderer is made, for a surface that is never shown, and
    // unset again before the web engine's processes, the updater's helpers or a URL's handler are started:
    // they inherit an unchanged environment.
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    GdkSurface* surface = gdk_surface_new_toplevel(display);
    if (GskRenderer* first = gsk_renderer_new_for_surface(surface)) {
        gsk_renderer_unrealize(first);
        g_object_unref(first);
    }
    gdk_surface_destroy(surface);
    g_object_unref(surface);
    g_unsetenv("GSK_RENDERER");
}

}  // namespace orvane::shell::gtk
