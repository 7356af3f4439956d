/* SPDX-License-Identifier: MIT */
// The server driver: serves one client's test.
#pragma once

struct test;

// 0 after a completed test; -1 with last_error for a failed test, after
// which the server goes on; -2 when the server cannot set itself up.
int server_run(test *t);
