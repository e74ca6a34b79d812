#include "app/second_launch.hpp"

#include "app/main_window.hpp"

namespace orvane::app {
namespace {

template <class Request>
shell::Job on_main_window(std::weak_ptr<shell::Application> app, Request request)
{
    return [app = std::move(app), request]() {
        auto locked = app.lock();
        if (!locked) return;
        if (shell::Window* window = locked->window(k_main_window_label)) (void)request(*window);
    };
}

}  // namespace

instance::SecondLaunchCallback make_second_launch_callback(PostToMain post, std::weak_ptr<shell::Application> app)
{
    return [post = std::move(post), app = std::move(app)](std::vector<std::string>, std::string) {
        post(on_main_window(app, [](shell::Window& w) { return w.unminimize(); }));
        post(on_main_window(app, [](shell::Window& w) { return w.focus(); }));
    };
}

}  // namespace orvane::app
