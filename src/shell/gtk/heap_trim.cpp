/*
 * Restarts a one-second GLib timer on every call and trims the malloc heap when it fires.
 */
#include "shell/gtk/heap_trim.hpp"

#include <glib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::shell::gtk {

void release_freed_heap_soon()
{
#if defined(__GLIBC__)
    static guint pending = 0;
    if (pending != 0) g_source_remove(pending);
    pending = g_timeout_add_seconds(
        1,
        [](gpointer) -> gboolean {
            // This source ends here, so its id must not be removed later.
            pending = 0;
            ::malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
#endif
}

}  // namespace orvane::shell::gtk
