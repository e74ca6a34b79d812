#include "shell/system_requests.hpp"

#include <utility>

#include "shell/boundary.hpp"

namespace orvane::shell {

QuitAnswer QuitRequests::on_request(const TakeStep& take_step, const Start& start)
{
    if (m_quitting) return QuitAnswer::Cancel;
    m_quitting = true;
    QuitStep step = take_step ? take_step() : QuitStep{};
    if (!step) return QuitAnswer::Now;
    auto shared = std::make_shared<QuitStep>(std::move(step));
    if (start && start(shared)) return QuitAnswer::Later;
    contain_exceptions("the quit step", [&] { (*shared)(); });
    return QuitAnswer::Now;
}

std::vector<Job> bring_back_jobs(std::weak_ptr<Application> app, const std::vector<std::string>& labels)
{
    auto on_window = [&app](const std::string& label, Status (*request)(Window&)) -> Job {
        return [app, label, request] {
            auto locked = app.lock();
            if (!locked) return;
            if (Window* window = locked->window(label)) (void)request(*window);
        };
    };
    std::vector<Job> jobs;
    for (const std::string& label : labels) {
        jobs.push_back(on_window(label, [](Window& w) { return w.unminimize(); }));
        jobs.push_back(on_window(label, [](Window& w) { return w.focus(); }));
    }
    return jobs;
}

}  // namespace orvane::shell
