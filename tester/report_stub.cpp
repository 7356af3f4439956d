// Placeholder until the text reports are built: nothing is reported.
#include "report.h"

int test_printf(test *, const char *, ...)
{
    return -1;
}

void report_on_connect(test *) {}
void report_new_stream(stream *) {}
void report_test_start(test *) {}
void tarvo_reporter_callback(test *) {}
