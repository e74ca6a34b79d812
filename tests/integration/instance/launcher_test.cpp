// The real launcher executable. It uses the compiled bundle identifier, so this test process first moves
// into a private mount namespace with its own /tmp: the instance socket of an application running on this
// machine is never touched (needs root, which CI has).

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "instance/guard.hpp"
#include "private_tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    // Holds the raw wait status, not an exit code, so it must go through WIFEXITED and
    // WEXITSTATUS. It stays -1 if waitpid fails.
    int status = -1;
    std::string error_output;
};

class LauncherTest : public testing::Test {
protected:
    // Runs once, before the first test, and in this process, so every child forked later inherits
    // the private mount namespace. Without root s_private stays false and SetUp skips each test
    // before it touches /tmp.
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) return;
        s_private = orvane::test::enter_private_tmp({ORVANE_SOURCE_DIR, ORVANE_BINARY_DIR, ORVANE_LAUNCHER});
    }

    void SetUp() override
    {
        if (!s_private) GTEST_SKIP() << "needs root for a private /tmp";
        m_socket = orvane::instance::socket_path_for(orvane::build::bundle_identifier);
        m_work = fs::path("/tmp/launcher-test");
        fs::create_directories(m_work);
    }

    void TearDown() override
    {
        // The test matters because kill(-1, SIGKILL) would signal every process this one may
        // signal, and -1 is the value when no primary was forked. GoogleTest runs TearDown after a
        // skip or a failed ASSERT as well, so the primary is killed and reaped on those paths too.
        if (m_primary > 0) {
            ::kill(m_primary, SIGKILL);
            ::waitpid(m_primary, nullptr, 0);
        }
        // The error_code overloads keep cleanup from throwing when the socket or folder is already
        // gone.
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
        fs::remove(m_socket, ignored);
    }

    // Runs `program` with `arguments`, stderr captured, and waits for it.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments)
    {
        const fs::path error_file = m_work / "stderr";
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in `all`, which must not change or go out of scope
        // before execv. The array is built before the fork, leaving the child only system calls to
        // make.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        Outcome outcome;
        ::waitpid(pid, &outcome.status, 0);
        // Read only after waitpid, when the program has finished writing. O_TRUNC in the child
        // clears the output of an earlier run.
        std::ifstream in(error_file);
        outcome.error_output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return outcome;
    }

    static inline bool s_private = false;
    std::string m_socket;
    fs::path m_work;
    pid_t m_primary = -1;
};

TEST_F(LauncherTest, MissingGuiModuleIsAStartupFailureThatLeavesNoSocket)
{
    // A copy of the launcher in a folder without the module beside it.
    const fs::path lonely = m_work / "orvane";
    fs::copy_file(ORVANE_LAUNCHER, lonely);
    const Outcome outcome = run(lonely.string(), {});
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 101);
    EXPECT_TRUE(outcome.error_output.starts_with("Orvane could not start: ")) << outcome.error_output;
    // The message must name the path beside the copied launcher, which shows that the module is
    // looked up there.
    EXPECT_NE(outcome.error_output.find((m_work / "liborvane_shell.so").string()), std::string::npos)
        << outcome.error_output;
    // symlink_status does not follow links, so even a dangling link left at the socket path fails
    // the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_socket))) << "the guard of a failed start was not released";
}

TEST_F(LauncherTest, SecondLaunchHandsOverToTheRunningInstanceAndExitsZero)
{
    const fs::path log = m_work / "primary.log";
    m_primary = ::fork();
    if (m_primary == 0) {
        ::setenv("ORVANE_PROBE_ID", std::string(orvane::build::bundle_identifier).c_str(), 1);
        ::setenv("ORVANE_PROBE_LOG", log.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::execl(ORVANE_INSTANCE_PROBE, ORVANE_INSTANCE_PROBE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Reads the whole log afresh on each call. Until the probe has created it, the stream yields
    // an empty string and the answer is false.
    const auto contains = [&](std::string_view text) {
        std::ifstream in(log);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find(text) != std::string::npos;
    };
    // Waits for "listening" rather than "state", since the probe records it only after
    // start_listener has returned. 1000 polls of 10 ms give it about 10 seconds.
    for (int i = 0; i < 1000 && !contains("\"listening\""); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(contains("\"listening\"")) << "the stand-in primary did not start";

    const Outcome outcome = run(ORVANE_LAUNCHER, {"--an argument", ""});
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << outcome.error_output;
    EXPECT_EQ(outcome.error_output, "");

    // The empty last argument checks that empty strings survive the handover with their position.
    const nlohmann::json expected = {ORVANE_LAUNCHER, "--an argument", ""};
    bool received = false;
    // The probe's listener writes its record in another process, so the line may appear only after
    // the launcher has exited.
    for (int i = 0; i < 1000 && !received; ++i) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto event = nlohmann::json::parse(line);
            if (event["event"] == "launch") {
                EXPECT_EQ(event["arguments"], expected);
                // Set even when the arguments differ, so a wrong list fails at once instead of
                // polling until the timeout.
                received = true;
            }
        }
        if (!received) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(received) << "the launch never reached the running instance";
}

}  // namespace
