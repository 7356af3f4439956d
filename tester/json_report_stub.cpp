// Placeholder until the JSON report is built: no document is made.
#include "json_report.h"

int json_report_begin(test *)
{
    return -1;
}

int json_report_finish(test *)
{
    return -1;
}
