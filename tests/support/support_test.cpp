// SPDX-License-Identifier: MIT
// The test helpers other tests lean on: a helper that waits too little or
// leaves a process behind makes their results wrong, not only slow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "test_support/child.h"
#include "test_support/proc.h"
#include "test_support/temp_dir.h"
#include "test_support/unique_fd.h"
#include "test_support/wait.h"

namespace {

using namespace test_support;

// Checks the shared helpers against real children, directories, pipes, timers and loopback
// sockets. Outcomes are confirmed where possible by asking the kernel directly, through waitpid,
// stat or fcntl, and not by the helper's own answer. The last test combines the helpers: it awaits
// conditions in the /proc tables with wait_until, then collects its child with wait_child.
TEST(Children, EndsAreReportedAndOverdueChildrenKilled)
{
    EXPECT_EQ(run_in_child([] { return 3; }, 10s), 3);
    EXPECT_EQ(run_in_child(
                  [] {
                      raise(SIGKILL);
                      return 0;
                  },
                  10s),
              128 + SIGKILL);

    const pid_t pid = fork();
    if (pid == 0) {
        // The child never ends by itself, so only the kill at the limit can finish it.
        pause();
        _exit(0);
    }
    int polls = 0;
    EXPECT_FALSE(wait_child(pid, 200ms, [&] { ++polls; }));
    EXPECT_GT(polls, 0);
    // Killed and reaped: nothing is left to wait for.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD tells a child already reaped from one that is still running, for which waitpid would
    // return 0.
    EXPECT_EQ(errno, ECHILD);
}

TEST(TempDir, GoesWithEverythingInIt)
{
    std::string path;
    {
        temp_dir dir("support-test");
        // Copied out because the object is gone when the path is looked at again.
        path = dir.path;
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
        std::ofstream(dir.file("sub/data")) << "x";
        EXPECT_EQ(read_file(dir.file("sub/data")), "x");
    }
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_EQ(read_file(path + "/sub/data"), "");
}

TEST(UniqueFd, ClosesWhatItOwnsOnly)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        unique_fd r(fds[0]);
        unique_fd w(fds[1]);
        unique_fd moved(std::move(w));
        // A moved-from owner holds -1, so its destructor closes nothing and the write end is
        // closed once.
        EXPECT_FALSE(w);
        EXPECT_EQ(moved.get(), fds[1]);
        EXPECT_EQ(r.release(), fds[0]);
    }
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // closed by its owner
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);  // released, still open
    close(fds[0]);
}

TEST(Waits, ConditionMetLateOrNever)
{
    std::atomic<bool> set{false};
    std::thread later([&] {
        // The flag comes up well after the first poll, so the wait has to go round several times
        // before it succeeds.
        std::this_thread::sleep_for(50ms);
        set = true;
    });
    EXPECT_TRUE(wait_until([&] { return set.load(); }, 10s));
    later.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_until([] { return false; }, 100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// A listener's accept queue and a sleeping reader, as the tables show them.
TEST(Proc, ListenersQueuesAndSleepers)
{
    unique_fd l(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one; getsockname below reads
    // it back into the same structure, which connect then uses.
    ASSERT_EQ(bind(l.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l.get(), 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(l.get(), reinterpret_cast<sockaddr *>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    EXPECT_TRUE(listening_on(port));

    unique_fd c(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(c.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // For a listening socket receive_queue counts connections, not bytes. -1 means no listener was
    // found, which differs from an empty queue.
    auto queued = [&] {
        for (const tcp_socket &s : tcp_sockets_on(port))
            if (s.state == tcp_listen)
                return s.receive_queue;
        return -1L;
    };
    // connect returns once the kernel has completed the handshake, so the connection waits in the
    // queue before anyone calls accept.
    EXPECT_EQ(queued(), 1);
    unique_fd accepted(accept(l.get(), nullptr, nullptr));
    EXPECT_EQ(queued(), 0);

    // Two bytes unread on the accepted end, then a child that reads them
    // and sleeps waiting for more.
    ASSERT_EQ(write(c.get(), "ab", 2), 2);
    sockaddr_in mine{};
    len = sizeof mine;
    ASSERT_EQ(getsockname(c.get(), reinterpret_cast<sockaddr *>(&mine), &len), 0);
    // The client's own port picks the accepted end out of the sockets that share the listener's
    // port.
    auto unread = [&] {
        const auto found = tcp_sockets_on(port, ntohs(mine.sin_port));
        return found.empty() ? -1L : found[0].receive_queue;
    };
    EXPECT_TRUE(wait_until([&] { return unread() == 2; }, 10s));
    const pid_t pid = fork();
    if (pid == 0) {
        char buf[4];
        // The second read has nothing to take until the parent writes "c", and there the child
        // sleeps.
        _exit(read(accepted.get(), buf, 2) == 2 && read(accepted.get(), buf, 1) == 1 ? 0 : 1);
    }
    // All three conditions must hold at once: an empty queue alone could be seen before the child
    // has entered its second read.
    EXPECT_TRUE(wait_until(
        [&] {
            return unread() == 0 && process_state(pid) == 'S' && current_syscall(pid) == SYS_read;
        },
        10s));
    ASSERT_EQ(write(c.get(), "c", 1), 1);
    const std::optional<int> status = wait_child(pid, 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_code(*status), 0);
    // wait_child has reaped the child, so its /proc entry is gone.
    EXPECT_EQ(process_state(pid), 0);
}

}  // namespace
