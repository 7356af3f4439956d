/* SPDX-License-Identifier: MIT */
// The test's output: every report line goes through test_printf.
#pragma once

struct test;

// A client's line carries its title (-T) in front; a server's line is cut
// at 1023 bytes and, with --get-server-output, kept for the client while
// the kept lines fit one results document (MAX_SERVER_OUTPUT); those past
// it are counted in server_output_left_out. The
// count printf returns, or -1 before a role is chosen.
int test_printf(test *t, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
