// The JSON report document of one test (json_top and its four parts).
#pragma once

struct cJSON;
struct test;

// Creates the document. 0, or -1.
int json_report_begin(test *t);
// Prints the document to the test's output and deletes it. 0, or -1.
int json_report_finish(test *t);
