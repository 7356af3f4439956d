/* SPDX-License-Identifier: MIT */
// The JSON report document of one test (json_top and its four parts).
//
// With -J the reporter hooks hand over to the json_report_* parts below,
// which add to the document instead of printing; json_report_finish prints
// it once the test is over.
#pragma once

#include "json_numbers.h"

struct cJSON;
struct stream;
struct test;

// A new object from a run of "key: %x" items separated by spaces. The
// conversions take: %d an int64_t, %f a double, %s a string, %b an int
// (true when non-zero). Null for any other conversion or when memory runs
// out. Integers beyond the exact range of a double print exactly.
cJSON *json_object_from_format(const char *format, ...);

// Creates the document. 0, or -1.
int json_report_begin(test *t);
// Adds "title" and the server's output, prints the document to the test's
// output, keeps its text in json_text and deletes it. 0, or -1.
int json_report_finish(test *t);

// The reporter hooks' JSON halves: "start" entries of the connection, one
// "connected" entry per stream, "test_start", one "intervals" element, and
// the "end" object.
void json_report_on_connect(test *t);
void json_report_new_stream(stream *sp);
void json_report_test_start(test *t);
void json_report_intermediate(test *t);
void json_report_summary(test *t);
// The reporter callback in JSON mode: intervals while the test runs, the
// last interval and the end object once it is over.
void json_reporter_callback(test *t);
