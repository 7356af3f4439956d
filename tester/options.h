/* SPDX-License-Identifier: MIT */
// The command line of tarvo3: options into the test record, usage text,
// version banner.
#pragma once

#include "tester_limits.h"

struct test;

// Fills t from the command line. -v and -h print and exit here. 0, or -1
// with last_error set at the first option that fails its check.
int parse_command_line(test *t, int argc, char **argv);

// The full usage text, on stderr.
void print_full_usage();
