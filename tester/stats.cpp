// SPDX-License-Identifier: MIT
#include "stats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "errors.h"
#include "protocol.h"
#include "output.h"
#include "stream.h"
#include "test.h"
#include "timer_list.h"

namespace {

int init_failed()
{
    last_error = ERR_INIT_TEST;
    return -1;
}

bool now_or_fail(timeval *now)
{
    return gettimeofday(now, nullptr) == 0;
}

int64_t seconds_to_usec(double seconds)
{
    return static_cast<int64_t>(seconds * 1000000.0);
}

// A failed read is reported and leaves the previous figures in place.
void snapshot(stream *sp, tcp_info_snapshot *snap)
{
    if (tcp_info_read(sp->socket, snap) < 0)
        report_error(sp->test, "getsockopt - %s", strerror(errno));
    if (sp->test->debug)
        tcp_info_print_debug(snap);
}

} // namespace

int init_test_run(test *t)
{
    if (t->protocol && t->protocol->init && t->protocol->init(t) < 0)
        return -1;
    timeval now;
    if (!now_or_fail(&now))
        return init_failed();
    for (stream *sp = t->streams; sp; sp = sp->next) {
        sp->result->pace_start = now;
        sp->result->pace_checked = now;
        sp->result->pace_debt = 0;
        sp->result->start_time = now;
    }
    if (t->on_test_start)
        t->on_test_start(t);
    return 0;
}

int start_test_timers(test *t)
{
    timeval now;
    if (!now_or_fail(&now))
        return init_failed();
    t->stats_timer = nullptr;
    t->reporter_timer = nullptr;
    if (t->role == 'c') {
        t->end_timer = nullptr;
        if (t->duration != 0) {
            t->done = 0;
            const int64_t delay = (static_cast<int64_t>(t->duration) + t->omit) * 1000000;
            t->end_timer = timer_add(&now, end_timer_fired, t, delay, 0);
            if (!t->end_timer)
                return init_failed();
        }
    }
    if (t->stats_interval != 0.0) {
        t->stats_timer = timer_add(&now, stats_timer_fired, t,
                                   seconds_to_usec(t->stats_interval), 1);
        if (!t->stats_timer)
            return init_failed();
    }
    if (t->reporter_interval != 0.0) {
        t->reporter_timer = timer_add(&now, report_timer_fired, t,
                                      seconds_to_usec(t->reporter_interval), 1);
        if (!t->reporter_timer)
            return init_failed();
    }
    if (t->omit != 0) {
        const timeval first = now;
        if (!now_or_fail(&now))
            return init_failed();
        // A periodic timer re-armed to the omit timer's expiry goes behind
        // it, and the last omitted interval would be lost. Reading later
        // than the other timers' base keeps the statistics and report
        // timers first, however fast the clock is read.
        if (!timercmp(&now, &first, >))
            now = timeval_add_usec(first, 1);
        t->omitting = 1;
        t->omit_timer = timer_add(&now, omit_timer_fired, t,
                                  static_cast<int64_t>(t->omit) * 1000000, 0);
        if (!t->omit_timer)
            return init_failed();
    } else {
        t->omit_timer = nullptr;
        t->omitting = 0;
    }
    return 0;
}

void gather_interval_stats(test *t)
{
    const bool tcp = is_tcp(t);
    for (stream *sp = t->streams; sp; sp = sp->next) {
        // Between two of the stream's sends or receives.
        loop_hold counters(sp);
        stream_result &rp = *sp->result;
        interval_results ir{};
        ir.omitted = t->omitting;
        ir.bytes = t->sender ? rp.bytes_sent_interval : rp.bytes_received_interval;

        const interval_results *prev = rp.intervals_tail;
        ir.start = prev ? rp.end_time : rp.start_time;
        // The first interval after the omit period starts where the
        // measured period does, not where the last omitted one ended: it
        // holds only what moved since.
        if (timercmp(&ir.start, &rp.start_time, <))
            ir.start = rp.start_time;
        gettimeofday(&rp.end_time, nullptr);
        ir.end = rp.end_time;
        ir.duration = static_cast<float>(timeval_diff(&ir.start, &ir.end));

        if (!tcp) {
            ir.packet_count = sp->packet_count;
            ir.jitter = sp->jitter;
            ir.out_of_order = sp->out_of_order_count;
            ir.lost = sp->lost_count;
            // The first measured interval counts from where the omit
            // period ended, which need not be where the last omitted one
            // did: the streams' workers move data in between.
            const bool first_measured = !t->omitting && (!prev || prev->omitted);
            const auto since = [&](int32_t now, int32_t omitted, int32_t interval_results::*at) {
                return now - (first_measured ? omitted : prev ? prev->*at : 0);
            };
            ir.interval_packet_count = since(ir.packet_count, sp->omitted_packet_count,
                                             &interval_results::packet_count);
            ir.interval_out_of_order = since(ir.out_of_order, sp->omitted_out_of_order_count,
                                             &interval_results::out_of_order);
            // A receiver's own count; a sender's is the peer's, which
            // moves only with the results.
            ir.interval_lost = t->sender ? since(ir.lost, sp->omitted_lost_count,
                                                 &interval_results::lost)
                                         : sp->interval_lost_count;
            sp->interval_lost_count = 0;
            sp->interval_base = sp->packet_count;
        } else {
            // Starts from the previous snapshot, so a failed read leaves the
            // stale figures rather than zeros.
            if (prev)
                ir.tcp_info = prev->tcp_info;
            snapshot(sp, &ir.tcp_info);
            if (t->sender && t->sender_has_retransmits) {
                const int32_t total = static_cast<int32_t>(tcp_info_total_retransmits(&ir.tcp_info));
                ir.interval_retrans = total - rp.prev_total_retrans;
                rp.retrans += ir.interval_retrans;
                rp.prev_total_retrans = total;

                ir.snd_cwnd = static_cast<int32_t>(tcp_info_cwnd_bytes(&ir.tcp_info));
                if (ir.snd_cwnd > rp.max_snd_cwnd)
                    rp.max_snd_cwnd = ir.snd_cwnd;

                ir.rtt = static_cast<int32_t>(tcp_info_rtt(&ir.tcp_info));
                if (ir.rtt > rp.max_rtt)
                    rp.max_rtt = ir.rtt;
                if (rp.min_rtt == 0 || ir.rtt < rp.min_rtt)
                    rp.min_rtt = ir.rtt;
                rp.sum_rtt += ir.rtt;
                ++rp.rtt_count;
            }
        }

        append_interval_results(sp, &ir);
        rp.bytes_received_interval = 0;
        rp.bytes_sent_interval = 0;
    }
}

void reset_stats(test *t)
{
    {
        std::lock_guard<plain_mutex> limit(t->limit_lock);
        t->total_bytes = 0;
        t->total_blocks = 0;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    const bool retransmits = t->sender && t->sender_has_retransmits;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        loop_hold counters(sp);
        sp->jitter = 0.0;
        sp->omitted_packet_count = sp->packet_count;
        sp->omitted_lost_count = sp->lost_count;
        sp->omitted_out_of_order_count = sp->out_of_order_count;
        sp->interval_lost_count = 0;
        sp->interval_base = sp->packet_count;

        stream_result &rp = *sp->result;
        rp.bytes_received = 0;
        rp.bytes_received_interval = 0;
        rp.bytes_sent_interval = 0;
        rp.bytes_sent_omitted = rp.bytes_sent;
        if (retransmits) {
            tcp_info_snapshot snap{};
            if (rp.intervals_tail)
                snap = rp.intervals_tail->tcp_info;
            snapshot(sp, &snap);
            rp.prev_total_retrans = static_cast<int32_t>(tcp_info_total_retransmits(&snap));
        }
        rp.retrans = 0;
        rp.start_time = now;
    }
}

void append_interval_results(stream *sp, const interval_results *ir)
{
    interval_results *copy = new (std::nothrow) interval_results(*ir);
    if (!copy)
        return;
    copy->next = nullptr;
    stream_result &rp = *sp->result;
    if (rp.intervals_tail)
        rp.intervals_tail->next = copy;
    else
        rp.intervals = copy;
    rp.intervals_tail = copy;
}

void free_interval_results(stream *sp)
{
    stream_result &rp = *sp->result;
    while (interval_results *ir = rp.intervals) {
        rp.intervals = ir->next;
        delete ir;
    }
    rp.intervals_tail = nullptr;
}

void end_timer_fired(void *client_data, const timeval *)
{
    test *t = static_cast<test *>(client_data);
    t->end_timer = nullptr;
    t->done = 1;
}

void stats_timer_fired(void *client_data, const timeval *)
{
    test *t = static_cast<test *>(client_data);
    if (!t->done && t->stats_callback)
        t->stats_callback(t);
}

void report_timer_fired(void *client_data, const timeval *)
{
    test *t = static_cast<test *>(client_data);
    if (!t->done && t->reporter_callback)
        t->reporter_callback(t);
}

void omit_timer_fired(void *client_data, const timeval *now)
{
    test *t = static_cast<test *>(client_data);
    t->omit_timer = nullptr;
    t->omitting = 0;
    reset_stats(t);
    if (t->verbose && !t->json_output && t->reporter_interval == 0.0)
        test_printf(t, "%s", "Finished omit period, starting real test\n");
    // The first measured interval ends one full interval after the omit period.
    if (t->stats_timer)
        timer_restart(now, t->stats_timer);
    if (t->reporter_timer)
        timer_restart(now, t->reporter_timer);
}
