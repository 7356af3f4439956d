/* SPDX-License-Identifier: MIT */
// The process-wide timer list driving a test's time-based work. The client
// and server loops sleep in select for timer_next_timeout() and then call
// timer_run_due(). Single-threaded; records are reused, never freed.
#pragma once

#include <cstdint>
#include <sys/time.h>

// now: the instant of the current pass, the same for every callback in it.
using timer_proc = void (*)(void *client_data, const struct timeval *now);

enum class timer_state : unsigned char {
    free,    // on the free list
    armed,   // in the sorted list
    firing,  // a one-shot whose callback is running
};

struct timer {
    timer_proc callback;
    void *client_data;
    int64_t interval_usec;  // period, and the delay on add and restart
    int periodic;           // 1: re-armed after firing; 0: one-shot
    struct timeval expiry;
    timer *prev;
    timer *next;            // also links the free list
    timer_state state;
};

// Every now argument may be null: the function then reads the clock.

// Arms a timer due at now + interval_usec. Null when out of memory.
timer *timer_add(const struct timeval *now, timer_proc callback,
                 void *client_data, int64_t interval_usec, int periodic);

// Time left until the earliest expiry, never negative, or null when no
// timer is armed. Points into module storage, overwritten by the next call;
// it may be handed to select, which is allowed to change it.
struct timeval *timer_next_timeout(const struct timeval *now);

// Fires every timer due at now (expiry <= now), earliest first. A periodic
// timer is re-armed one period after its previous expiry, so it keeps its
// phase; a fired one-shot record goes back to the free list, and the
// caller's handle to it must be dropped. A callback may add, restart or
// cancel timers, its own included. One pass fires at most
// timer_pass_limit callbacks; the rest stay due for the next pass.
inline constexpr int timer_pass_limit = 1024;
void timer_run_due(const struct timeval *now);

// Re-arms t at now + its interval. A freed record is left alone.
void timer_restart(const struct timeval *now, timer *t);

// Disarms t and returns its record to the free list. Null, or a record
// that is already free, is left alone.
void timer_cancel(timer *t);

// tv + usec, normalised to 0..999999 microseconds.
struct timeval timeval_add_usec(struct timeval tv, int64_t usec);
// Absolute distance between a and b in seconds.
double timeval_diff(const struct timeval *a, const struct timeval *b);
int timeval_equal(const struct timeval *a, const struct timeval *b);
