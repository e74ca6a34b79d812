#include "update/install/main_thread_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::update {

void PrintTo(MainThreadOutcome outcome, std::ostream* out)
{
    *out << (outcome == MainThreadOutcome::Succeeded ? "Succeeded"
             : outcome == MainThreadOutcome::Failed  ? "Failed"
                                                     : "NotRun");
}

namespace {

// What a stand-in main thread does with the job it is posted: run it on a thread of its own (the worker
// waits meanwhile), maybe after the stop request, keep it unrun, or drop it.
enum class MainThread {
    RunsIt,                   // takes it at once
    RunsItAfterTheStop,       // the quit: the stop is requested, then the queue is drained and the job run
    KeepsItWhileStopped,      // the stop comes while it waits; the queue reaches it only after the worker gave up
    DropsIt,                  // its queue ends with the job unrun
    RunsItAndStopsMeanwhile,  // the job has begun (the prompt shows) when the stop comes
};

struct Case {
    const char* what;
    MainThread main;
    bool stopped_before = false;  // the stop was requested before the worker got this far
    bool job_result = true;
    bool job_throws = false;
    MainThreadOutcome expected;
    bool body_runs;
};

TEST(RunOnMainThread, AJobNotBegunByTheStopRequestNeverRunsAndABegunOneIsWaitedFor)
{
    const Case cases[] = {
        {"taken at once, succeeds", MainThread::RunsIt, false, true, false, MainThreadOutcome::Succeeded, true},
        {"taken at once, fails", MainThread::RunsIt, false, false, false, MainThreadOutcome::Failed, true},
        {"taken at once, throws", MainThread::RunsIt, false, true, true, MainThreadOutcome::Failed, true},
        {"queue drained after the stop request", MainThread::RunsItAfterTheStop, false, true, false,
         MainThreadOutcome::NotRun, false},
        {"stopped while queued, run later", MainThread::KeepsItWhileStopped, false, true, false,
         MainThreadOutcome::NotRun, false},
        {"stopped before posting", MainThread::RunsIt, true, true, false, MainThreadOutcome::NotRun, false},
        {"dropped unrun", MainThread::DropsIt, false, true, false, MainThreadOutcome::NotRun, false},
        {"stopped once begun", MainThread::RunsItAndStopsMeanwhile, false, true, false, MainThreadOutcome::Succeeded,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopSource stop;
        if (c.stopped_before) stop.request_stop();
        std::atomic<int> body_runs{0};
        int posts = 0;
        std::optional<Job> kept;
        std::thread stopper;

        PostToMain post = [&](Job job) {
            ++posts;
            switch (c.main) {
            case MainThread::RunsIt:
            case MainThread::RunsItAndStopsMeanwhile: std::thread(std::move(job)).join(); break;
            case MainThread::RunsItAfterTheStop:
                std::thread([&stop, job = std::move(job)]() mutable {
                    stop.request_stop();
                    job();
                }).join();
                break;
            case MainThread::KeepsItWhileStopped:
                kept.emplace(std::move(job));
                stopper = std::thread([&stop] { stop.request_stop(); });
                break;
            case MainThread::DropsIt: std::thread([job = std::move(job)] {}).join(); break;
            }
        };
        auto body = [&]() -> bool {
            ++body_runs;
            if (c.main == MainThread::RunsItAndStopsMeanwhile) stop.request_stop();
            if (c.job_throws) throw std::runtime_error("the script raised");
            return c.job_result;
        };

        EXPECT_EQ(run_on_main_thread(post, stop.get_token(), body), c.expected);
        if (stopper.joinable()) stopper.join();
        if (kept) (*kept)();  // the main thread comes to it after all
        EXPECT_EQ(body_runs.load(), c.body_runs ? 1 : 0);
        EXPECT_EQ(posts, c.stopped_before ? 0 : 1);
    }
}

}  // namespace
}  // namespace orvane::update
