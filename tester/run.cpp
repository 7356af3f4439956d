// SPDX-License-Identifier: MIT
#include "run.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

sigjmp_buf stop_jump;
// The mask the wrapper found, without the stop signals; valid while
// open_mask_set.
sigset_t open_mask;
bool open_mask_set;

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signo);
    return set;
}

void jump_to_wrapper(int)
{
    siglongjmp(stop_jump, 1);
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
    // Blocked before the jump point, so that the mask the jump restores
    // keeps them out of the interrupt path.
    const sigset_t stops = stop_signals();
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
    open_mask = old_mask;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&open_mask, signo);
    open_mask_set = true;
    set_stop_signal_handler(jump_to_wrapper);
    if (sigsetjmp(stop_jump, 1)) {
        // The way out waits nowhere and lets no second stop in.
        open_mask_set = false;
        handle_interrupt(t);
    }

    int rc = 0;
    if (t->role == 'c')
        rc = run_client(t, ops);
    else if (t->role == 's')
        rc = run_server(t, ops);
    // A signal that came while the roles ran, pending until now, still
    // ends the process through the interrupt path.
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    set_stop_signal_handler(nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    open_mask_set = false;
    return rc;
}

const sigset_t *stops_allowed_mask()
{
    return open_mask_set ? &open_mask : nullptr;
}

void take_pending_stop()
{
    sigset_t pending;
    if (!open_mask_set || sigpending(&pending) != 0)
        return;
    if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM) ||
        sigismember(&pending, SIGHUP))
        pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);  // jumps
}

void set_stop_signal_handler(signal_proc handler)
{
    struct sigaction sa = {};
    sa.sa_handler = handler ? handler : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signo, &sa, nullptr);
}

int write_pid_file(test *t)
{
    if (!t->pidfile)
        return 0;
    const int fd = open(t->pidfile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    char buf[8];
    const int len = snprintf(buf, sizeof buf, "%d", static_cast<int>(getpid()));
    // The digits and their terminating zero; a pid needs at most 7 digits.
    const ssize_t want = (len >= 0 && len < static_cast<int>(sizeof buf)) ? len + 1 : -1;
    const bool written = want > 0 && write(fd, buf, static_cast<size_t>(want)) == want;
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        if (!written)
            errno = saved;
        return -1;
    }
    return 0;
}

int remove_pid_file(test *t)
{
    if (!t->pidfile)
        return 0;
    return unlink(t->pidfile->c_str());
}
