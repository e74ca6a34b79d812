/*
 * Gives run_event_loop() an application whose run() returns a preset result, then compares the
 * exit status and the whole stderr text.
 */
#include "app/event_loop.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_shell.hpp"

namespace orvane::app {
namespace {

TEST(EventLoop, SetupFailureIsReportedOnceWithItsTextAndFailsTheProcess)
{
    struct Case {
        const char* name;
        Status run_result;
        int status;
        std::string stderr_text;
    };
    // The third row also sets an error kind and a number; neither may show in the output.
    const Case cases[] = {
        {"ended normally", {}, 0, ""},
        {"setup failed", fail(ErrorKind::Other, "no window for you"), 101,
         "Failed to setup app: error encountered during setup hook: no window for you\n"},
        {"setup failed, error text of another kind", fail(ErrorKind::Io, "Permission denied", 13), 101,
         "Failed to setup app: error encountered during setup hook: Permission denied\n"},
    };
    for (const Case& c : cases) {
        testing::FakeApplication app;
        app.run_result = c.run_result;
        ::testing::internal::CaptureStderr();
        // Nothing else runs during the capture, so a message printed twice would fail the exact
        // comparison.
        const int status = run_event_loop(app);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(err, c.stderr_text) << c.name;
    }
}

}  // namespace
}  // namespace orvane::app
