// SPDX-License-Identifier: MIT
// Test timers, interval records, the omit period and the TCP statistics.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "fixture.h"
#include "stats.h"
#include "timer_list.h"

namespace {

TEST(TimevalDiff, AbsoluteDistanceInSeconds)
{
    struct diff_case {
        timeval a, b;
        double seconds;
    };
    const diff_case cases[] = {
        {{5, 0}, {5, 0}, 0.0},
        {{1, 500000}, {2, 0}, 0.5},
        {{2, 0}, {1, 500000}, 0.5},
        {{0, 999999}, {1, 1}, 0.000002},
    };
    for (const diff_case &dc : cases) {
        EXPECT_NEAR(timeval_diff(&dc.a, &dc.b), dc.seconds, 1e-9);
        EXPECT_EQ(timeval_equal(&dc.a, &dc.b), dc.seconds == 0.0);
    }
}

struct running_test {
    engine_test c;
    tcp_pair p[2];
    explicit running_test(char role = 'c') : c(role)
    {
        c->on_test_start = nullptr;
        c->reporter_callback = nullptr;
        for (tcp_pair &pp : p)
            EXPECT_NE(stream_new(c.t, role == 'c' ? pp.a : pp.b), nullptr);
        EXPECT_EQ(init_test_run(c.t), 0);
    }
};

int interval_count(const stream *sp)
{
    int n = 0;
    for (const interval_results *ir = sp->result->intervals; ir; ir = ir->next)
        ++n;
    return n;
}

TEST(Intervals, ShareTheirBoundariesAndTakeTheIntervalBytes)
{
    running_test rt;
    stream *sp = rt.c->streams;
    sp->result->bytes_sent = 3000;
    sp->result->bytes_sent_interval = 3000;
    sp->result->bytes_received_interval = 7;
    gather_interval_stats(rt.c.t);
    sp->result->bytes_sent_interval = 500;
    rt.c->omitting = 1;
    gather_interval_stats(rt.c.t);

    const interval_results *first = sp->result->intervals;
    ASSERT_NE(first, nullptr);
    const interval_results *second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sp->result->intervals_tail, second);
    EXPECT_TRUE(timeval_equal(&first->start, &sp->result->start_time));
    EXPECT_TRUE(timeval_equal(&second->start, &first->end));
    EXPECT_TRUE(timeval_equal(&second->end, &sp->result->end_time));
    EXPECT_EQ(first->bytes, 3000u);
    EXPECT_EQ(second->bytes, 500u);
    EXPECT_EQ(first->omitted, 0);
    EXPECT_EQ(second->omitted, 1);
    EXPECT_EQ(sp->result->bytes_sent_interval, 0u);
    EXPECT_EQ(sp->result->bytes_received_interval, 0u);
    // The TCP figures of a sender.
    EXPECT_EQ(sp->result->rtt_count, 2);
    EXPECT_LE(sp->result->min_rtt, sp->result->max_rtt);
    EXPECT_GT(first->snd_cwnd, 0);
}

TEST(Intervals, ReceiverTakesReceivedBytesAndNoSenderFigures)
{
    running_test rt{'s'};
    stream *sp = rt.c->streams;
    sp->result->bytes_received_interval = 42;
    sp->result->bytes_sent_interval = 9;
    gather_interval_stats(rt.c.t);
    EXPECT_EQ(sp->result->intervals->bytes, 42u);
    EXPECT_EQ(sp->result->rtt_count, 0);
}

TEST(OmitPeriod, ResetRestartsTheTotals)
{
    running_test rt;
    stream *sp = rt.c->streams;
    rt.c->total_bytes = 1000;
    rt.c->total_blocks = 10;
    sp->result->bytes_sent = 900;
    sp->result->bytes_received = 5;
    sp->result->retrans = 3;
    sp->packet_count = 4;
    sp->jitter = 0.5;
    reset_stats(rt.c.t);
    EXPECT_EQ(rt.c->total_bytes, 0u);
    EXPECT_EQ(rt.c->total_blocks, 0u);
    EXPECT_EQ(sp->result->bytes_sent, 900u);  // the pacing needs the total
    EXPECT_EQ(sp->result->bytes_sent_omitted, 900u);
    EXPECT_EQ(sp->result->bytes_received, 0u);
    EXPECT_EQ(sp->result->retrans, 0);
    EXPECT_EQ(sp->omitted_packet_count, 4);
    EXPECT_EQ(sp->jitter, 0.0);
}

// Runs the timer list through a test of the given length at a fake clock,
// as the client loop would, then closes the last interval as the driver does.
int simulated_intervals(int duration, double interval, int omit, int *omitted = nullptr)
{
    running_test rt;
    rt.c->duration = duration;
    rt.c->omit = omit;
    rt.c->stats_interval = interval;
    rt.c->reporter_interval = interval;
    timeval now;
    gettimeofday(&now, nullptr);
    EXPECT_EQ(start_test_timers(rt.c.t), 0);
    EXPECT_EQ(rt.c->omitting, omit ? 1 : 0);
    for (int step = 1; step <= 100000 && !rt.c->done; ++step) {
        // Slightly past each 10 ms mark, so every timer is due when expected.
        const timeval at = timeval_add_usec(now, step * 10000 + 5000);
        timer_run_due(&at);
    }
    EXPECT_TRUE(rt.c->done);
    EXPECT_EQ(rt.c->omitting, 0);
    gather_interval_stats(rt.c.t);
    const int n = interval_count(rt.c->streams);
    EXPECT_EQ(n, interval_count(rt.c->streams->next));
    if (omitted) {
        *omitted = 0;
        for (const interval_results *ir = rt.c->streams->result->intervals; ir; ir = ir->next)
            *omitted += ir->omitted;
    }
    // The record's timers go back to the list before it is freed.
    for (timer **tp : {&rt.c->stats_timer, &rt.c->reporter_timer, &rt.c->omit_timer}) {
        timer_cancel(*tp);
        *tp = nullptr;
    }
    return n;
}

TEST(TestTimers, IntervalsPerTest)
{
    // The end timer fires before the last statistics timer due with it.
    EXPECT_EQ(simulated_intervals(1, 0.1, 0), 10);
    // Without intervals: the driver's final one covers the whole test.
    EXPECT_EQ(simulated_intervals(1, 0.0, 0), 1);
    // The omit period's intervals come first, the one ending with it
    // included, however close together the timers were read.
    int omitted = 0;
    EXPECT_EQ(simulated_intervals(1, 0.5, 1, &omitted), 4);
    EXPECT_EQ(omitted, 2);
}

TEST(TestTimers, EndTimerOnlyOnTheClient)
{
    running_test client;
    client.c->duration = 5;
    client.c->omit = 2;
    ASSERT_EQ(start_test_timers(client.c.t), 0);
    ASSERT_NE(client.c->end_timer, nullptr);
    EXPECT_EQ(client.c->end_timer->interval_usec, 7000000);
    EXPECT_EQ(client.c->end_timer->periodic, 0);
    EXPECT_EQ(client.c->stats_timer->interval_usec, 1000000);
    EXPECT_EQ(client.c->stats_timer->periodic, 1);
    EXPECT_NE(client.c->omit_timer, nullptr);

    running_test server{'s'};
    ASSERT_EQ(start_test_timers(server.c.t), 0);
    EXPECT_EQ(server.c->end_timer, nullptr);
    EXPECT_EQ(server.c->omit_timer, nullptr);
    EXPECT_NE(server.c->reporter_timer, nullptr);
}

TEST(TestTimers, DoneSilencesTheIntervalTimers)
{
    running_test rt;
    int calls = 0;
    static int *counter;
    counter = &calls;
    rt.c->stats_callback = [](test *) { ++*counter; };
    stats_timer_fired(rt.c.t, nullptr);
    rt.c->done = 1;
    stats_timer_fired(rt.c.t, nullptr);
    EXPECT_EQ(calls, 1);
}

} // namespace
