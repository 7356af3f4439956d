// SPDX-License-Identifier: MIT
#include "test_support/child.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

// Runs and reaps child processes without letting a stuck one hold up the caller. run_in_child
// forks and passes the pid to wait_child, which polls with WNOHANG until the deadline and then
// kills; exit_code turns the raw status into one number.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit,
                              const std::function<void()> &on_poll, std::chrono::microseconds every)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (on_poll)
            on_poll();
        std::this_thread::sleep_for(every);
    }
    // A child that ended during the last sleep is still reported, not killed.
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie stays behind.
    waitpid(pid, &status, 0);
    return std::nullopt;
}

int exit_code(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

int run_in_child(const std::function<int()> &body, std::chrono::milliseconds limit)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0)
        _exit(body());
    const std::optional<int> status = wait_child(pid, limit);
    return status ? exit_code(*status) : -1;
}

}  // namespace test_support
