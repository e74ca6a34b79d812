#include "shell/system_requests.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

TEST(QuitRequests, TheFirstRunsTheStepOnceLaterOnesAreCancelled)
{
    struct Case {
        const char* what;
        bool has_step;
        bool thread_to_be_had;
        bool step_throws;
        QuitAnswer first;
        std::vector<std::string> log;  // the step's run, where it ran
    };
    const Case cases[] = {
        {"a step, on a thread", true, true, false, QuitAnswer::Later, {"started", "step"}},
        {"a step, no thread: here", true, false, false, QuitAnswer::Now, {"start refused", "step"}},
        {"a step that throws, here", true, false, true, QuitAnswer::Now, {"start refused", "step"}},
        {"no step", false, true, false, QuitAnswer::Now, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        int taken = 0;
        QuitRequests quit;
        auto take = [&]() -> QuitStep {
            ++taken;
            if (!c.has_step) return nullptr;
            return [&log, throws = c.step_throws] {
                log.push_back("step");
                if (throws) throw std::runtime_error("the worker's stop failed");
            };
        };
        auto start = [&](std::shared_ptr<QuitStep> step) {
            if (!c.thread_to_be_had) {
                log.push_back("start refused");
                return false;
            }
            log.push_back("started");
            (*step)();  // the thread's run, here for the test
            return true;
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(quit.on_request(take, start), c.first);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(quit.on_request(take, start), QuitAnswer::Cancel);
        EXPECT_EQ(quit.on_request(take, start), QuitAnswer::Cancel);
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(log, c.log);
    }
}

class RecordingWindow final : public Window {
public:
    RecordingWindow(std::string label, std::vector<std::string>& log)
        : m_label(std::move(label))
        , m_log(log)
    {
    }
    const std::string& label() const override { return m_label; }
    Status navigate(const url::Url&) override { return {}; }
    Status set_title(std::string_view) override { return {}; }
    Status unminimize() override
    {
        m_log.push_back("unminimize " + m_label);
        return fail(ErrorKind::Other, "ignored");
    }
    Status focus() override
    {
        m_log.push_back("focus " + m_label);
        return {};
    }

private:
    std::string m_label;
    std::vector<std::string>& m_log;
};

class WindowsOnly final : public Application {
public:
    MenuBar default_menu_bar() const override { return {}; }
    Status set_menu_bar(const MenuBar&) override { return {}; }
    void set_menu_event_handler(MenuEventHandler) override {}
    Result<Window*> create_window(WindowOptions) override { return fail(ErrorKind::Other, "not here"); }
    Window* window(std::string_view label) override
    {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    UrlOpener* url_opener() override { return nullptr; }
    Status run() override { return {}; }

    std::map<std::string, std::unique_ptr<RecordingWindow>> windows;
};

TEST(BringBack, EachWindowLeavesTheDockThenTakesTheFocusAsSeparateJobsThatLookItUpAgain)
{
    std::vector<std::string> log;
    auto app = std::make_shared<WindowsOnly>();
    app->windows["main"] = std::make_unique<RecordingWindow>("main", log);
    app->windows["other"] = std::make_unique<RecordingWindow>("other", log);

    auto jobs = bring_back_jobs(app, {"main", "other"});
    ASSERT_EQ(jobs.size(), 4u);
    jobs[0]();
    EXPECT_EQ(log, (std::vector<std::string>{"unminimize main"})) << "one request per job";
    app->windows.erase("other");  // closed before its jobs ran
    for (std::size_t i = 1; i < jobs.size(); ++i) jobs[i]();
    EXPECT_EQ(log, (std::vector<std::string>{"unminimize main", "focus main"}));

    auto late = bring_back_jobs(app, {"main"});
    app.reset();  // the application is gone
    for (auto& job : late) job();
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace orvane::shell
