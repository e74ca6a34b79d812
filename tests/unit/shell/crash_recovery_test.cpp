#include "shell/crash_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* what;
    std::vector<std::chrono::seconds> crash_times;  // since an arbitrary start
    std::vector<CrashResponse> responses;
};

TEST(CrashRecovery, ReloadsOnceThenStartPageThenStopsWhileCrashesFollowSoon)
{
    using R = CrashResponse;
    const Case cases[] = {
        {"one crash", {100s}, {R::Reload}},
        {"a second soon after", {100s, 105s}, {R::Reload, R::ShowStartPage}},
        {"a run of crashes", {100s, 105s, 110s, 111s}, {R::Reload, R::ShowStartPage, R::GiveUp, R::GiveUp}},
        {"spread out: each a first", {100s, 200s, 300s}, {R::Reload, R::Reload, R::Reload}},
        {"quiet spell ends the run",
         {100s, 110s, 200s, 210s},
         {R::Reload, R::ShowStartPage, R::Reload, R::ShowStartPage}},
        // "Soon" is measured from the latest crash, so a steady stream never counts as new.
        {"steady stream", {0s, 25s, 50s, 75s}, {R::Reload, R::ShowStartPage, R::GiveUp, R::GiveUp}},
        {"exactly the limit apart is not soon", {100s, 130s}, {R::Reload, R::Reload}},
    };
    for (const Case& c : cases) {
        CrashRecovery recovery(30s);
        auto start = CrashRecovery::Clock::time_point{} + 1000h;
        for (std::size_t i = 0; i < c.crash_times.size(); ++i)
            EXPECT_EQ(recovery.on_crash(start + c.crash_times[i]), c.responses[i]) << c.what << ", crash " << i + 1;
    }
}

}  // namespace
}  // namespace orvane::shell
