// SPDX-License-Identifier: MIT
// tarvo3: network throughput tester, client or server.
#include <cstdio>

#include "errors.h"
#include "options.h"
#include "run.h"
#include "test.h"

int main(int argc, char **argv)
{
    test *t = test_create();
    if (!t)
        fail_and_exit(nullptr, "create new test error - %s", error_text(last_error));
    test_set_defaults(t);  // a missing protocol shows when it is selected

    if (parse_command_line(t, argc, argv) < 0) {
        report_error(t, "parameter error - %s", error_text(last_error));
        fputc('\n', stderr);
        print_full_usage();
        test_destroy(t);
        return 1;
    }

    if (run_role(t) < 0)
        fail_and_exit(t, "error - %s", error_text(last_error));

    test_destroy(t);
    return 0;
}
