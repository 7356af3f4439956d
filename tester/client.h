/* SPDX-License-Identifier: MIT */
// The client driver: connects to the server and runs one test.
#pragma once

struct test;

// 0 after a completed test, or -1 with last_error set.
int client_run(test *t);
