#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

constexpr Size k_requested{1320, 860};
constexpr Size k_minimum{960, 620};

struct Case {
    const char* what;
    Size chrome;
    Rect work_area;
    Size inner;
    Rect frame;
    bool shrunk;
};

TEST(WindowFit, ShrinksToTheWorkAreaButNotBelowTheMinimumAndCentres)
{
    const Case cases[] = {
        {"fits: kept and centred", {0, 24}, {0, 0, 1920, 1080}, {1320, 860}, {300, 98, 1320, 884}, false},
        {"fits exactly", {0, 24}, {0, 0, 1320, 884}, {1320, 860}, {0, 0, 1320, 884}, false},
        // A 1366x768 laptop with a 32-pixel panel at the top: only the height has to give.
        {"laptop panel", {0, 24}, {0, 32, 1366, 736}, {1320, 712}, {23, 32, 1320, 736}, true},
        {"narrow: only the width gives", {0, 24}, {0, 0, 1000, 1080}, {1000, 860}, {0, 98, 1000, 884}, true},
        {"decorations count", {20, 60}, {0, 0, 1280, 800}, {1260, 740}, {0, 0, 1280, 800}, true},
        {"second monitor's area", {0, 24}, {1920, 0, 1366, 768}, {1320, 744}, {1943, 0, 1320, 768}, true},
        {"below the minimum: minimum, at the top left",
         {0, 24},
         {100, 50, 800, 600},
         {960, 620},
         {100, 50, 960, 644},
         true},
        {"minimum fits in one dimension only", {0, 24}, {0, 0, 1920, 500}, {1320, 620}, {300, 0, 1320, 644}, true},
        {"no work area known", {0, 24}, {0, 0, 0, 0}, {960, 620}, {0, 0, 960, 644}, true},
    };
    for (const Case& c : cases) {
        WindowFit fit = fit_window(k_requested, k_minimum, c.chrome, c.work_area);
        EXPECT_EQ(fit.inner.width, c.inner.width) << c.what;
        EXPECT_EQ(fit.inner.height, c.inner.height) << c.what;
        EXPECT_EQ(fit.frame.x, c.frame.x) << c.what;
        EXPECT_EQ(fit.frame.y, c.frame.y) << c.what;
        EXPECT_EQ(fit.frame.width, c.frame.width) << c.what;
        EXPECT_EQ(fit.frame.height, c.frame.height) << c.what;
        EXPECT_EQ(fit.shrunk, c.shrunk) << c.what;
    }
}

}  // namespace
}  // namespace orvane::shell
