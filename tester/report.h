/* SPDX-License-Identifier: MIT */
// Text reports: every report line goes through test_printf.
#pragma once

struct stream;
struct test;

int test_printf(test *t, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Hooks installed by test_set_defaults.
void report_on_connect(test *t);
void report_new_stream(stream *sp);
void report_test_start(test *t);
// Interval lines while the test runs, the summary once it is over.
void tarvo_reporter_callback(test *t);
