// SPDX-License-Identifier: MIT
// The process-wide timer list: armed timers sorted by expiry, earliest
// first (equal expiries in insertion order), and a stack of free records.
#include "timer_list.h"

#include <cmath>
#include <new>

namespace {

timer *active_head;
timer *free_head;
// The timer the running pass goes on with next. Taking it off the list
// from a callback moves the pass on to its successor instead.
timer *pass_next;
struct timeval timeout_store;

struct timeval clock_now(const struct timeval *now)
{
    if (now)
        return *now;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
}

bool earlier(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

bool same_time(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// Behind every timer with the same expiry: first in, first out.
void insert_sorted(timer *t)
{
    t->state = timer_state::armed;
    if (!active_head || earlier(t->expiry, active_head->expiry)) {
        t->prev = nullptr;
        t->next = active_head;
        if (active_head)
            active_head->prev = t;
        active_head = t;
        return;
    }
    timer *at = active_head;
    while (at->next && !earlier(t->expiry, at->next->expiry))
        at = at->next;
    t->prev = at;
    t->next = at->next;
    if (at->next)
        at->next->prev = t;
    at->next = t;
}

void unlink(timer *t)
{
    if (t == pass_next)
        pass_next = t->next;
    if (t->prev)
        t->prev->next = t->next;
    else
        active_head = t->next;
    if (t->next)
        t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

void push_free(timer *t)
{
    t->state = timer_state::free;
    t->prev = nullptr;
    t->next = free_head;
    free_head = t;
}

void fire_periodic(timer *t, const struct timeval *now)
{
    const struct timeval armed_at = t->expiry;
    t->callback(t->client_data, now);
    // Cancelled, or restarted by its own callback: nothing left to do.
    if (t->state != timer_state::armed || !same_time(t->expiry, armed_at))
        return;
    unlink(t);
    t->expiry = timeval_add_usec(armed_at, t->interval_usec);
    insert_sorted(t);
}

void fire_one_shot(timer *t, const struct timeval *now)
{
    // Off the list while the callback runs: it may restart the timer,
    // which keeps it armed, or cancel it, which changes nothing.
    unlink(t);
    t->state = timer_state::firing;
    t->callback(t->client_data, now);
    if (t->state == timer_state::firing)
        push_free(t);
}

} // namespace

struct timeval timeval_add_usec(struct timeval tv, int64_t usec)
{
    int64_t sec = tv.tv_sec + usec / 1000000;
    int64_t us = tv.tv_usec + usec % 1000000;
    sec += us / 1000000;
    us %= 1000000;
    if (us < 0) {
        us += 1000000;
        --sec;
    }
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(us);
    return tv;
}

timer *timer_add(const struct timeval *now, timer_proc callback,
                 void *client_data, int64_t interval_usec, int periodic)
{
    const struct timeval base = clock_now(now);
    timer *t = free_head;
    if (t)
        free_head = t->next;
    else if (!(t = new (std::nothrow) timer))
        return nullptr;

    t->callback = callback;
    t->client_data = client_data;
    t->interval_usec = interval_usec;
    t->periodic = periodic;
    t->expiry = timeval_add_usec(base, interval_usec);
    insert_sorted(t);
    return t;
}

struct timeval *timer_next_timeout(const struct timeval *now)
{
    const struct timeval base = clock_now(now);
    if (!active_head)
        return nullptr;
    int64_t left = (static_cast<int64_t>(active_head->expiry.tv_sec) - base.tv_sec) * 1000000 +
                   (active_head->expiry.tv_usec - base.tv_usec);
    if (left < 0)
        left = 0;
    timeout_store.tv_sec = static_cast<time_t>(left / 1000000);
    timeout_store.tv_usec = static_cast<suseconds_t>(left % 1000000);
    return &timeout_store;
}

void timer_run_due(const struct timeval *now)
{
    const struct timeval pass_now = clock_now(now);
    timer *t = active_head;
    for (int fired = 0; t && fired < timer_pass_limit && !earlier(pass_now, t->expiry); ++fired) {
        pass_next = t->next;
        if (t->periodic)
            fire_periodic(t, &pass_now);
        else
            fire_one_shot(t, &pass_now);
        t = pass_next;
    }
    pass_next = nullptr;
}

void timer_restart(const struct timeval *now, timer *t)
{
    if (!t || t->state == timer_state::free)
        return;
    const struct timeval base = clock_now(now);
    if (t->state == timer_state::armed)
        unlink(t);
    t->expiry = timeval_add_usec(base, t->interval_usec);
    insert_sorted(t);
}

void timer_cancel(timer *t)
{
    if (!t || t->state == timer_state::free)
        return;
    if (t->state == timer_state::armed)
        unlink(t);
    push_free(t);
}

double timeval_diff(const struct timeval *a, const struct timeval *b)
{
    const double ta = a->tv_sec + a->tv_usec / 1000000.0;
    const double tb = b->tv_sec + b->tv_usec / 1000000.0;
    return std::fabs(ta - tb);
}

int timeval_equal(const struct timeval *a, const struct timeval *b)
{
    return a->tv_sec == b->tv_sec && a->tv_usec == b->tv_usec;
}
