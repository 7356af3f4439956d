// The run wrapper: picks the role, catches stop signals, turns the server
// into a daemon, keeps its pid file and repeats server tests.
#pragma once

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

// 0 (also without a pid file), or -1.
int write_pid_file(test *t);
// Result of unlink; 0 without a pid file.
int remove_pid_file(test *t);
