/* SPDX-License-Identifier: MIT */
// Child processes of a test: waited for within a limit, killed past it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace test_support {

// The wait status (as waitpid gives it) of pid once it has ended, or
// nothing when it has not ended within limit: it is killed (SIGKILL) and
// reaped then. Between two looks, which are `every` apart, on_poll runs
// when given (it may signal the child, for instance).
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit,
                              const std::function<void()> &on_poll = {},
                              std::chrono::microseconds every = std::chrono::milliseconds(10));

// A wait status as a shell shows it: the exit status, or 128 plus the
// number of the signal that ended the process.
int exit_code(int wait_status);

// Runs body in a forked child, which exits with body's result: that exit
// code (see exit_code), or -1 when it has not ended within limit.
int run_in_child(const std::function<int()> &body, std::chrono::milliseconds limit);

}  // namespace test_support
