#pragma once
// What a second launch does to the running instance: the main window leaves the minimized state and takes
// the keyboard focus. Nothing is created, shown or navigated, and the second launch's arguments and
// working directory are not used.

#include <functional>
#include <memory>

#include "instance/guard.hpp"
#include "shell/shell.hpp"

namespace orvane::app {

// The second-launch callback for the guard's listener. Called on the listener's worker, it only posts, in
// order, two jobs through `post` (leave the minimized state, then take focus) and never waits for them.
// On the main thread each job looks up the window labelled "main" in `app`; when the application or the
// window is gone the job does nothing. Results are ignored.
instance::SecondLaunchCallback make_second_launch_callback(PostToMain post, std::weak_ptr<shell::Application> app);

}  // namespace orvane::app
