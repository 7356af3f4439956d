/* SPDX-License-Identifier: MIT */
// Test timers, interval records and the statistics taken from them.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "net/net.h"
#include "timer_list.h"

struct stream;
struct test;

// One closed interval of one stream.
struct interval_results {
    uint64_t bytes;                 // sent on the sender, received otherwise
    struct timeval start;
    struct timeval end;
    float duration;                 // seconds
    int32_t interval_packet_count;  // datagram protocols
    int32_t interval_out_of_order;
    int32_t interval_lost;
    int32_t packet_count;           // cumulative at the end of the interval
    double jitter;
    int32_t out_of_order;
    int32_t lost;
    int omitted;                    // closed during the omit period
    tcp_info_snapshot tcp_info;     // TCP
    int32_t interval_retrans;       // TCP sender
    int32_t snd_cwnd;               // bytes
    interval_results *next;
    int32_t rtt;                    // microseconds
};

// Start of the data phase: the protocol's init, the streams' start times,
// the test-start hook. 0, or -1 (ERR_INIT_TEST).
int init_test_run(test *t);
// Arms the statistics, report and omit timers, and on a client the end
// timer, as both drivers do right after init_test_run. 0, or -1 with
// ERR_INIT_TEST.
int start_test_timers(test *t);
// Closes one interval on every stream (the test's stats_callback).
void gather_interval_stats(test *t);
// Restarts the totals when the omit period ends.
void reset_stats(test *t);
// Appends a copy of *ir to the stream's intervals; dropped without memory.
void append_interval_results(stream *sp, const interval_results *ir);
// Frees the stream's interval records.
void free_interval_results(stream *sp);

// Callbacks of the four test timers; client_data is the test.
void end_timer_fired(void *test, const struct timeval *now);
void stats_timer_fired(void *test, const struct timeval *now);
void report_timer_fired(void *test, const struct timeval *now);
void omit_timer_fired(void *test, const struct timeval *now);
