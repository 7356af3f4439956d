/* SPDX-License-Identifier: MIT */
// The server's pid file (--pidfile): written once it runs, removed on every
// way out.
#pragma once

struct test;

// 0 (also without a pid file), or -1.
int write_pid_file(test *t);
// Result of unlink; 0 without a pid file.
int remove_pid_file(test *t);
