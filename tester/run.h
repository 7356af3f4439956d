/* SPDX-License-Identifier: MIT */
// The run wrapper: picks the role, arms the stop signals, turns the server
// into a daemon, keeps its pid file and repeats server tests.
#pragma once

#include "pid_file.h"
#include "stop_signals.h"

struct test;

// The drivers of the two roles. Results: 0 for a test that ran; -1 with
// last_error for a failed test; -2 (server) for a failed set-up.
struct role_ops {
    int (*client_run)(test *t);
    int (*server_run)(test *t);
};

// Runs the role chosen on the command line with client_run and server_run.
// 0 after a normal end; fatal errors and stop signals exit inside, a stop
// through the interrupt path (handle_interrupt).
int run_role(test *t);
// As run_role, with the given drivers.
int run_role_with(test *t, const role_ops &ops);
