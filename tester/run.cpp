// SPDX-License-Identifier: MIT
#include "run.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include "client.h"
#include "server.h"
#include "errors.h"
#include "json_report.h"
#include "test.h"

namespace {

void interrupt(void *t)
{
    handle_interrupt(static_cast<test *>(t));
}

[[noreturn]] void fail_with_last_error(test *t)
{
    fail_and_exit(t, "error - %s", error_text(last_error));
}

int run_client(test *t, const role_ops &ops)
{
    if (ops.client_run(t) < 0)
        fail_with_last_error(t);
    return 0;
}

int run_server(test *t, const role_ops &ops)
{
    if (t->daemon && daemon(0, 0) < 0) {
        last_error = ERR_DAEMON;
        fail_with_last_error(t);
    }
    if (write_pid_file(t) < 0) {
        last_error = ERR_PIDFILE;
        fail_with_last_error(t);
    }
    for (;;) {
        const int rc = ops.server_run(t);
        if (rc < 0) {
            report_error(t, "error - %s", error_text(last_error));
            if (rc != -1)
                fail_and_exit(t, "exiting");
            // A failed test's report says why, in JSON mode too.
            if (t->json_output && t->json_top)
                json_report_finish(t);
        }
        test_clear_for_next(t);
#ifdef __GLIBC__
        // What the test took goes back to the system before the next one.
        malloc_trim(0);
#endif
        if (t->one_off)
            break;
    }
    remove_pid_file(t);
    return 0;
}

} // namespace

int run_role(test *t)
{
    static const role_ops drivers = {client_run, server_run};
    return run_role_with(t, drivers);
}

int run_role_with(test *t, const role_ops &ops)
{
    stops_arm(interrupt, t);
    int rc = 0;
    if (t->role == 'c')
        rc = run_client(t, ops);
    else if (t->role == 's')
        rc = run_server(t, ops);
    stops_disarm();
    return rc;
}
