#pragma once
// What a backend does when the system asks the application to quit or to come back, where its toolkit
// ends the process from inside the event loop (AppKit: terminate: calls exit() once the delegate lets it)
// and brings a running application back without a second process (AppKit: a Dock or Finder launch asks
// the delegate to reopen instead), and what bringing the windows back is, for that reopen and for a second
// launch alike. Toolkit-free: the backend answers the toolkit with what this decides. Main thread, but for
// bring_back_jobs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace orvane::shell {

enum class QuitAnswer {
    Now,     // the process may end at once
    Later,   // the quit step runs on a thread of its own, which lets the process end when it is done
    Cancel,  // not this time: an earlier request is already ending the process
};

// The quit requests of one run. The first one takes the quit step: none means Now; `start` then gets it to
// run on a thread of its own, which lets the process end when the step is done (Later); when no thread can
// be had (`start` returns false) the step runs here, holding up the loop, and the answer is Now. Every later
// request while the first one runs is cancelled: the first one ends the process.
class QuitRequests {
public:
    using TakeStep = std::function<QuitStep()>;
    using Start = std::function<bool(std::shared_ptr<QuitStep> step)>;

    QuitAnswer on_request(const TakeStep& take_step, const Start& start);

private:
    bool m_quitting = false;
};

// The jobs that bring the windows `labels` back when the system reopens the application or a second launch
// asks for it: for each window, one job that leaves the minimized state and then one that takes the focus,
// to be posted to the main thread in this order and one by one (so that the toolkit has handled the first
// before the second). Each looks its window up in `app` when it runs; when the application or the window is
// gone it does nothing. Any thread: making the jobs touches neither the application nor a window.
std::vector<Job> bring_back_jobs(std::weak_ptr<Application> app, const std::vector<std::string>& labels);

}  // namespace orvane::shell
