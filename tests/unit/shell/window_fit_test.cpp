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

// The default-scaled screens of the common Mac laptops (the notched ones with a 37 pt menu bar), with the
// Dock at the bottom or on the left, in AppKit's terms: a 28 pt title bar over a 1320x860 content.
struct AppKitCase {
    const char* what;
    PointRect screen;
    PointRect visible;
    double frame_height_for_content;  // frameRectForContentRect: of the 1320x860 content
    Size inner;
    PointRect frame;
    bool shrunk;
};

TEST(WindowFit, AppKitFrameIsInsideTheVisibleFrameCentredAndShrunkAboveTheDock)
{
    const AppKitCase cases[] = {
        {"13\" 1440x900, Dock at the bottom",
         {0, 0, 1440, 900},
         {0, 64, 1440, 812},
         888,
         {1320, 784},
         {60, 64, 1320, 812},
         true},
        {"13\" 1470x956 notched, Dock at the bottom",
         {0, 0, 1470, 956},
         {0, 64, 1470, 855},
         888,
         {1320, 827},
         {75, 64, 1320, 855},
         true},
        {"14\" 1512x982 notched, Dock at the bottom",
         {0, 0, 1512, 982},
         {0, 64, 1512, 881},
         888,
         {1320, 853},
         {96, 64, 1320, 881},
         true},
        {"1440x900, Dock on the left",
         {0, 0, 1440, 900},
         {64, 0, 1376, 876},
         888,
         {1320, 848},
         {92, 0, 1320, 876},
         true},
        {"1470x956, Dock on the left",
         {0, 0, 1470, 956},
         {64, 0, 1406, 919},
         888,
         {1320, 860},
         {107, 16, 1320, 888},
         false},
        {"1920x1080: kept and centred",
         {0, 0, 1920, 1080},
         {0, 64, 1920, 992},
         888,
         {1320, 860},
         {300, 116, 1320, 888},
         false},
        // The Dock's edge between two points and a title bar of a fractional height: rounded so as to fit.
        {"fractional edges", {0, 0, 1440, 900}, {0, 63.5, 1440, 812.5}, 888.5, {1320, 783}, {60, 64, 1320, 812}, true},
    };
    for (const AppKitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const AppKitFit fit = fit_appkit_window(k_requested, k_minimum, {0, 0, 1320, 860},
                                                {0, 0, 1320, c.frame_height_for_content}, c.screen, c.visible);
        EXPECT_EQ(fit.inner.width, c.inner.width);
        EXPECT_EQ(fit.inner.height, c.inner.height);
        EXPECT_EQ(fit.frame.x, c.frame.x);
        EXPECT_EQ(fit.frame.y, c.frame.y);
        EXPECT_EQ(fit.frame.width, c.frame.width);
        EXPECT_EQ(fit.frame.height, c.frame.height);
        EXPECT_EQ(fit.shrunk, c.shrunk);
        // Never under the Dock or the menu bar.
        EXPECT_GE(fit.frame.x, c.visible.x);
        EXPECT_GE(fit.frame.y, c.visible.y);
        EXPECT_LE(fit.frame.x + fit.frame.width, c.visible.x + c.visible.width);
        EXPECT_LE(fit.frame.y + fit.frame.height, c.visible.y + c.visible.height);
    }
}

}  // namespace
}  // namespace orvane::shell
