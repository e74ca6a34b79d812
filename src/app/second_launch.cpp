#include "app/second_launch.hpp"

#include "app/main_window.hpp"
#include "shell/system_requests.hpp"

namespace orvane::app {

instance::SecondLaunchCallback make_second_launch_callback(PostToMain post, std::weak_ptr<shell::Application> app)
{
    return [post = std::move(post), app = std::move(app)](std::vector<std::string>, std::string) {
        for (shell::Job& job : shell::bring_back_jobs(app, {std::string(k_main_window_label)})) post(std::move(job));
    };
}

}  // namespace orvane::app
