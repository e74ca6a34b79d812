#pragma once
// What a window does when its web content process ends unexpectedly. The page is loaded again once; when
// it crashes again soon after, the page itself is the likely cause, so the window goes back to the start
// page instead; when even that crashes soon after, the window stops trying, so a page that kills its
// process at once can never keep the machine busy restarting it. A quiet spell forgets the earlier crashes.
// Toolkit-free, so every backend answers a crash the same way.

#include <chrono>

namespace orvane::shell {

enum class CrashResponse {
    Reload,         // load the page that was showing again
    ShowStartPage,  // load the start page
    GiveUp,         // leave the window as it is
};

class CrashRecovery {
public:
    using Clock = std::chrono::steady_clock;
    // Crashes closer together than `soon` count as one run of crashes.
    static constexpr std::chrono::seconds k_soon{30};

    explicit CrashRecovery(Clock::duration soon = k_soon)
        : m_soon(soon)
    {
    }

    // Records a crash at `now` and says how to answer it. Not thread-safe: one window, one thread.
    CrashResponse on_crash(Clock::time_point now);

private:
    Clock::duration m_soon;
    Clock::time_point m_last{};
    int m_run = 0;  // crashes in the current run, this one included
};

}  // namespace orvane::shell
