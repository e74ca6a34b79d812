#pragma once
// A job a worker hands to the main thread and waits for, which a stop withdraws for as long as the job
// has not begun: the administrator prompt of the privileged move, which must run on the main thread.
//
// At quit the main thread may still drain its queue while the worker is being stopped (AppKit does, while
// it waits for the quit step). A job that began there would show the prompt after the user chose Quit and
// hold up the process past the worker's stop deadline, with the installer's folders still in place. So the
// job itself looks at the stop request before it begins, and the worker withdraws a job still queued when
// it sees one; whichever comes first, a job that has not begun by the stop request never runs. A job that
// has begun is waited for. Toolkit-free: the platform's runner supplies the job and the door to the main
// thread.

#include <functional>

#include "base/post_to_main.hpp"
#include "base/stop_token.hpp"

namespace orvane::update {

enum class MainThreadOutcome {
    Succeeded,  // the job ran and returned true
    Failed,     // the job ran and returned false (or threw)
    NotRun,     // stopped before it began, or the main thread dropped it unrun
};

// Posts `job` with `post_to_main` (not at all when `stop` is already requested) and blocks the calling
// worker until the job has ended or will never run. The worker notices a stop within about 100 ms while
// the job waits in the queue. Never call it on the main thread.
MainThreadOutcome run_on_main_thread(const PostToMain& post_to_main, const StopToken& stop, std::function<bool()> job);

}  // namespace orvane::update
