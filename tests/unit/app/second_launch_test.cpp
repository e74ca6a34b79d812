#include "app/second_launch.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "fake_shell.hpp"

namespace orvane::app {
namespace {

using testing::FakeApplication;

// Jobs posted "to the main thread", run when the test says so.
struct JobQueue {
    std::deque<shell::Job> jobs;
    PostToMain poster()
    {
        return [this](shell::Job job) { jobs.push_back(std::move(job)); };
    }
    void run_all()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

TEST(SecondLaunch, PostsUnminimizeThenFocusOfTheMainWindow)
{
    auto app = std::make_shared<FakeApplication>();
    auto& main = app->add_window("main");
    auto& other = app->add_window("other");
    JobQueue queue;
    auto callback = make_second_launch_callback(queue.poster(), app);

    callback({"/usr/bin/orvane", "--extra", "args"}, "/somewhere/else");
    EXPECT_TRUE(main.calls.empty()) << "the callback itself never touches a window";
    EXPECT_EQ(queue.jobs.size(), 2u);
    queue.run_all();
    EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "focus"}));
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(app->created.empty()) << "no window is created";
}

TEST(SecondLaunch, DoesNothingWithoutAMainWindowOrApplication)
{
    auto app = std::make_shared<FakeApplication>();
    auto& other = app->add_window("other");
    JobQueue queue;
    auto callback = make_second_launch_callback(queue.poster(), app);
    callback({}, "");
    queue.run_all();
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(app->created.empty());

    // Jobs that run after the application is gone find nothing (AddressSanitizer would report a job
    // that reached the destroyed application).
    callback({}, "");
    app.reset();
    queue.run_all();
    EXPECT_TRUE(queue.jobs.empty());
}

// A launch arriving before the main window exists has no effect, also not on the window made later.
TEST(SecondLaunch, EarlyLaunchDoesNotReachALaterWindow)
{
    auto app = std::make_shared<FakeApplication>();
    JobQueue queue;
    auto callback = make_second_launch_callback(queue.poster(), app);
    callback({}, "");
    queue.run_all();
    auto& main = app->add_window("main");
    queue.run_all();
    EXPECT_TRUE(main.calls.empty());
}

}  // namespace
}  // namespace orvane::app
