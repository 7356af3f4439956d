/* SPDX-License-Identifier: MIT */
// Stop signals (SIGINT, SIGTERM, SIGHUP) while a test runs.
//
// They stay blocked while the roles run and are let in only while the
// process waits in a system call that holds no lock of the C library: the
// drivers' pselect and ppoll with stops_allowed_mask, and the blocking calls
// that a stops_allowed guard spans. The handler runs the stop action there,
// on top of the waiting call, and the action ends the process: nothing is
// unwound and no frame is skipped, and since the signal only ever
// interrupts an async-signal-safe call, the action may print and allocate
// as any other code does.
#pragma once

#include <csignal>
#include <pthread.h>

using signal_proc = void (*)(int signo);

// Installs handler (null: the default action) for the stop signals.
void set_stop_signal_handler(signal_proc handler);

// What a stop signal does while stops are armed; it must not return.
using stop_action = void (*)(void *arg);

// Blocks the stop signals and arms action(arg) for them.
void stops_arm(stop_action action, void *arg);
// Lets a stop signal that is pending in (it runs the action), then restores
// the mask and the default action that stops_arm found.
void stops_disarm();

// The mask for a pselect or ppoll that lets the stops in; null (keep the
// mask) while stops are not armed, and on the way out after a stop.
const sigset_t *stops_allowed_mask();
// A pselect that finds a descriptor ready returns without letting a pending
// signal in, so a loop that always has work would never stop. Call after
// such a wait: a pending stop signal is let in here.
void take_pending_stop();

// Lets the stop signals in for as long as it lives. Span one system call
// with it, never library code.
class stops_allowed {
public:
    stops_allowed()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &stops, &saved_);
    }
    ~stops_allowed() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    stops_allowed(const stops_allowed &) = delete;
    stops_allowed &operator=(const stops_allowed &) = delete;

private:
    sigset_t saved_;
};
