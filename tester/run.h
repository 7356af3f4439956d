/* SPDX-License-Identifier: MIT */
// The run wrapper: picks the role, catches stop signals, turns the server
// into a daemon, keeps its pid file and repeats server tests.
#pragma once

#include <csignal>
#include <pthread.h>

struct test;

using signal_proc = void (*)(int signo);

// The drivers of the two roles. Results: 0 for a test that ran; -1 with
// last_error for a failed test; -2 (server) for a failed set-up.
struct role_ops {
    int (*client_run)(test *t);
    int (*server_run)(test *t);
};

// Runs the role chosen on the command line with client_run and server_run.
// 0 after a normal end; fatal errors and stop signals exit inside.
int run_role(test *t);
// As run_role, with the given drivers.
int run_role_with(test *t, const role_ops &ops);

// Installs handler (null: the default action) for SIGINT, SIGTERM, SIGHUP.
//
// The run wrapper's handler does not return: it jumps back into the wrapper,
// which ends the test and the process on its normal path. Code running
// under the wrapper must therefore leave nothing to destructors that a
// stop signal may skip.
void set_stop_signal_handler(signal_proc handler);

// The wrapper keeps the stop signals blocked while the roles run: a jump out
// of the C library while it holds a lock (stdio, the allocator) would leave
// the interrupt path, which prints, waiting on that lock for ever. They are
// let in only while the process waits in a system call that holds none: the
// drivers' pselect (with stops_allowed_mask) and the blocking calls that a
// stops_allowed guard spans.

// The mask for such a pselect; null (keep the mask) outside the wrapper.
const sigset_t *stops_allowed_mask();
// A pselect that finds a descriptor ready returns without letting a pending
// signal in, so a loop that always has work would never stop. Call after
// such a pselect: a pending stop signal is let in here.
void take_pending_stop();

// Lets the stop signals in for as long as it lives. Span one system call
// with it, never library code.
class stops_allowed {
public:
    stops_allowed()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &stops, &saved_);
    }
    ~stops_allowed() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    stops_allowed(const stops_allowed &) = delete;
    stops_allowed &operator=(const stops_allowed &) = delete;

private:
    sigset_t saved_;
};

// 0 (also without a pid file), or -1.
int write_pid_file(test *t);
// Result of unlink; 0 without a pid file.
int remove_pid_file(test *t);
