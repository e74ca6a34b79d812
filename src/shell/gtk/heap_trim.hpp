#pragma once
// Gives the heap's free pages back to the system once page loads have gone quiet.

namespace orvane::shell::gtk {

// A page load leaves the heap full of freed blocks (WebKit's and the toolkit's as much as ours) that glibc
// keeps resident; a window stays open for hours after it. One second after the last call the free pages go
// back to the system; calls in quick succession share one release. Main thread; nothing without glibc.
void release_freed_heap_soon();

}  // namespace orvane::shell::gtk
