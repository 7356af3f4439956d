/* SPDX-License-Identifier: MIT */
// Text reports.
#pragma once

#include "output.h"

struct stream;
struct test;

// Hooks installed by test_set_defaults.
void report_on_connect(test *t);
void report_new_stream(stream *sp);
void report_test_start(test *t);
// Interval lines while the test runs, the summary once it is over.
void tarvo_reporter_callback(test *t);
