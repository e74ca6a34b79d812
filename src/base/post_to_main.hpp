#pragma once
// The one door to the main thread, for code that must not know the window shell: a job, and a way to hand
// one to the main thread's event loop (the shell's post_to_main, or a test's own queue).

#include <functional>

namespace orvane {

using Job = std::function<void()>;

// Runs a job on the main thread. Callable from any thread; never waits for the job and never runs it on
// the calling thread.
using PostToMain = std::function<void(Job)>;

}  // namespace orvane
