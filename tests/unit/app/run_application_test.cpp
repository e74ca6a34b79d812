// Startup failures of the assembled application, each in a child process (a toolkit cannot be set up
// twice in one process): what reaches standard error and the exit status.

#include "app/application.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "temp_home.hpp"

namespace orvane::app {
namespace {

struct Outcome {
    int status = -1;
    std::string stderr_text;
};

// Runs run_application in a child with `configure` applied to the build values first.
template <class Configure>
Outcome run_child(Configure configure, bool with_display)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);  // a startup that should have failed but runs on ends here, as a failure
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        if (!with_display) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        config::BuildValues values = config::compiled_build_values();
        configure(values);
        auto configuration = config::Configuration::create(values);
        if (!configuration) ::_exit(90);
        char program[] = "orvane";
        char* argv[] = {program, nullptr};
        ::_exit(run_application(*configuration, nullptr, 1, argv));
    }
    ::close(fds[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.stderr_text.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

class RunApplication : public ::testing::Test {
protected:
    test::TempDir m_home;
    testing::ScopedEnv m_env{"HOME", m_home.path().c_str()};
};

TEST_F(RunApplication, InsecureUpdaterEndpointStopsStartup)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    for (const char* endpoint : {"http://app.orvane.example/desktop/latest.json", "ftp://app.orvane.example/x"}) {
        Outcome outcome = run_child([&](config::BuildValues& v) { v.update_endpoint = endpoint; }, true);
        EXPECT_EQ(outcome.status, 101) << endpoint;
        EXPECT_NE(outcome.stderr_text.find(
                      "Orvane could not start: The configured updater endpoint must use a secure protocol like "
                      "`https`.\n"),
                  std::string::npos)
            << outcome.stderr_text;
    }
}

TEST_F(RunApplication, NoDisplayStopsStartupWithAMessage)
{
    Outcome outcome = run_child([](config::BuildValues&) {}, false);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.stderr_text.rfind("Orvane could not start: ", 0), 0u) << outcome.stderr_text;
}

}  // namespace
}  // namespace orvane::app
