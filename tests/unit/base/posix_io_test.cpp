/*
 * Exercises the I/O helpers with real pipes and child processes: a write larger than a pipe's
 * buffer, then programs that are started and waited for. Both tests depend on closing the write
 * end at the right moment, because a reader sees the end of the data only after that.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"

namespace orvane {
namespace {

std::string read_all(int fd)
{
    std::string out;
    char buffer[65536];
    // A read interrupted by a signal is repeated; both end of file and a real error end the loop.
    for (ssize_t n; (n = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); })) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// More than a pipe holds at once, so the writer sees short writes and waits for the reader.
TEST(PosixIo, WriteAllDeliversEveryByteThroughAPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    std::string data(3 * 1024 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 4096 makes neighbouring blocks differ, so a
    // lost or swapped block shows.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

    std::string received;
    // Draining needs its own thread, or write_all would block on the full pipe forever.
    std::thread drain([&] { received = read_all(reader.get()); });
    EXPECT_TRUE(write_all(writer.get(), data));
    // Without this close the reader never sees the end, and join would hang.
    writer.reset();
    drain.join();
    EXPECT_EQ(received, data);

    auto closed = write_all(-1, "x");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().sys_errno, EBADF);
}

TEST(PosixIo, SpawnAndWaitReportsStatusInputAndStartFailures)
{
    // A non-zero exit is still a successful spawn: the status is the value, not an error.
    auto failed = spawn_and_wait({.arguments = {"/bin/sh", "-c", "exit 7"}});
    ASSERT_TRUE(failed);
    EXPECT_TRUE(WIFEXITED(*failed));
    EXPECT_EQ(WEXITSTATUS(*failed), 7);
    EXPECT_FALSE(exited_cleanly(*failed));

    // Standard input from a descriptor of ours, and from /dev/null.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    // Seven bytes fit into the pipe, so writing before a reader exists does not block.
    ASSERT_TRUE(write_all(writer.get(), "secret\n"));
    writer.reset();
    pid_t seen = 0;
    auto matched = spawn_and_wait({.arguments = {"sh", "-c", "read line && [ \"$line\" = secret ]"},
                                   .search_path = true,
                                   .standard_input = reader.get(),
                                   .started = [&](pid_t pid) { seen = pid; }});
    ASSERT_TRUE(matched);
    EXPECT_TRUE(exited_cleanly(*matched));
    EXPECT_GT(seen, 0);
    // "! read line" exits with 0 only if the input ends at once.
    auto empty = spawn_and_wait({.arguments = {"/bin/sh", "-c", "! read line"}, .standard_input = k_null_input});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(exited_cleanly(*empty));

    // A program that cannot be started is an error with its errno, not a status such as the
    // shell's 127.
    auto missing = spawn_and_wait({.arguments = {"orvane-no-such-program"}, .search_path = true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().sys_errno, ENOENT);
    EXPECT_FALSE(spawn_and_wait({}));
}

}  // namespace
}  // namespace orvane
