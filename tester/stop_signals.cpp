// SPDX-License-Identifier: MIT
#include "stop_signals.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : stop_signals)
        sigaddset(&set, signo);
    return set;
}

// Process-wide as the signal dispositions they go with.
stop_action armed_action;
void *armed_arg;
// The mask stops_arm found, and the same without the stop signals; valid
// while open_mask_set.
sigset_t found_mask;
sigset_t open_mask;
bool open_mask_set;

void run_stop_action(int)
{
    // The way out waits nowhere and lets no second stop in: the handler's
    // mask holds every stop signal, and the waits keep it from here on.
    open_mask_set = false;
    if (armed_action)
        armed_action(armed_arg);
}

void install(signal_proc handler)
{
    struct sigaction sa = {};
    sa.sa_handler = handler ? handler : SIG_DFL;
    sa.sa_mask = stop_set();
    for (int signo : stop_signals)
        sigaction(signo, &sa, nullptr);
}

} // namespace

void set_stop_signal_handler(signal_proc handler)
{
    install(handler);
}

void stops_arm(stop_action action, void *arg)
{
    // Blocked before the action is armed, so that no stop can run it
    // half set up.
    const sigset_t stops = stop_set();
    pthread_sigmask(SIG_BLOCK, &stops, &found_mask);
    open_mask = found_mask;
    for (int signo : stop_signals)
        sigdelset(&open_mask, signo);
    armed_action = action;
    armed_arg = arg;
    install(run_stop_action);
    open_mask_set = true;
}

void stops_disarm()
{
    // A signal that came while the roles ran, pending until now, still
    // takes the stop action.
    const sigset_t stops = stop_set();
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    install(nullptr);
    pthread_sigmask(SIG_SETMASK, &found_mask, nullptr);
    open_mask_set = false;
    armed_action = nullptr;
    armed_arg = nullptr;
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
    for (int signo : stop_signals) {
        if (sigismember(&pending, signo)) {
            pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);  // runs the action
            return;
        }
    }
}
