#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "update/task/update_worker.hpp"

namespace orvane::update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(UpdateWorker, StopReachesTheBodyAndJoinsOnceItEnds)
{
    std::atomic<bool> saw_stop = false;
    UpdateWorker worker;
    ASSERT_TRUE(worker.start([&](StopToken stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        saw_stop = true;
    }));
    EXPECT_TRUE(worker.started());
    std::this_thread::sleep_for(50ms);
    const auto asked = Clock::now();
    EXPECT_EQ(worker.stop_within(5s), WorkerStop::Joined);
    EXPECT_LT(Clock::now() - asked, 2s);
    EXPECT_TRUE(saw_stop);
    EXPECT_FALSE(worker.started());
    EXPECT_EQ(worker.stop_within(1s), WorkerStop::Joined);  // nothing left to stop
}

TEST(UpdateWorker, AWaitIsBoundedWhenTheBodyCannotStopYet)
{
    std::atomic<bool> finished = false;
    {
        UpdateWorker worker;
        ASSERT_TRUE(worker.start([&](StopToken) {
            std::this_thread::sleep_for(700ms);  // a swap under way does not look at the token
            finished = true;
        }));
        const auto asked = Clock::now();
        EXPECT_EQ(worker.stop_within(100ms), WorkerStop::StillRunning);
        EXPECT_LT(Clock::now() - asked, 600ms);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(worker.started());
    }  // the destructor joins
    EXPECT_TRUE(finished);
}

// A worker left without stop_within (an exception, an early return) must not wait out a stalled transfer.
TEST(UpdateWorker, TheDestructorAsksTheBodyToStop)
{
    std::atomic<bool> saw_stop = false;
    const auto ended = [&] {
        UpdateWorker worker;
        EXPECT_TRUE(worker.start([&](StopToken stop) {
            // Gives up on its own after a while, so that a destructor that never asks ends the test too.
            const auto give_up = Clock::now() + 10s;
            while (!stop.stop_requested() && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
            saw_stop = stop.stop_requested();
        }));
        std::this_thread::sleep_for(50ms);
        return Clock::now();
    }();
    EXPECT_LT(Clock::now() - ended, 2s) << "the scope waited for the body instead of asking it to stop";
    EXPECT_TRUE(saw_stop);
}

TEST(UpdateWorker, OneBodyPerWorkerAndABodysExceptionStaysInside)
{
    UpdateWorker worker;
    ASSERT_TRUE(worker.start([](StopToken) { throw std::runtime_error("lost"); }));
    auto second = worker.start([](StopToken) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "the update worker is already running");
    EXPECT_EQ(worker.stop_within(5s), WorkerStop::Joined);

    UpdateWorker never_started;
    EXPECT_EQ(never_started.stop_within(1ms), WorkerStop::Joined);
}

}  // namespace
}  // namespace orvane::update
