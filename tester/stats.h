// Test timers, interval records and the statistics taken from them.
#pragma once

#include <sys/time.h>

struct test;

// Arms the test's timers and starts the per-stream totals. 0, or -1.
int init_test_run(test *t);
// Closes one interval on every stream (the test's stats_callback).
void gather_interval_stats(test *t);
// Restarts the totals when the omit period ends.
void reset_stats(test *t);

// Absolute distance between a and b in seconds.
double timeval_diff(const struct timeval *a, const struct timeval *b);
int timeval_equal(const struct timeval *a, const struct timeval *b);
