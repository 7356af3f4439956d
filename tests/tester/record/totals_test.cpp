// SPDX-License-Identifier: MIT
// The report figures on hand-made records: sums over streams beyond 32
// bits, the omit period left out, and which figures a test has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "bare_stream.h"
#include "protocol.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "totals.h"

namespace {

class totals_test : public ::testing::Test {
protected:
    totals_test() { t = new_record(); }
    ~totals_test() override { test_destroy(t); }

    // A defaulted client record with no streams yet.
    static test *new_record()
    {
        test *r = test_create();
        test_set_defaults(r);
        r->role = 'c';
        r->num_streams = 0;
        return r;
    }

    // A stream whose data phase started at second 1000 and ended at 1002.
    stream *add_stream(int fd)
    {
        stream *sp = append_bare_stream(t, fd);
        sp->result->end_time = {1002, 0};
        ++t->num_streams;
        return sp;
    }

    interval_results &add_interval(stream *sp, long from, long to, uint64_t bytes)
    {
        interval_results ir{};
        ir.bytes = bytes;
        ir.start = {1000 + from, 0};
        ir.end = {1000 + to, 0};
        ir.duration = static_cast<float>(to - from);
        append_interval_results(sp, &ir);
        return *sp->result->intervals_tail;
    }

    test *t;
};

constexpr int32_t big = INT32_MAX - 7;

TEST_F(totals_test, interval_sums_of_three_udp_streams_exceed_32_bits)
{
    select_protocol(t, PROTO_UDP);
    for (int fd = 4; fd < 7; ++fd) {
        stream *sp = add_stream(fd);
        add_interval(sp, 0, 1, 1000);
        interval_results &ir = add_interval(sp, 1, 3, 3000000000ull);
        ir.interval_packet_count = big;
        ir.interval_lost = big / 2;
        ir.jitter = 0.001 * fd;
    }
    const interval_totals totals = interval_totals_of(t);
    EXPECT_EQ(totals.kind, interval_kind::udp_receiver);
    EXPECT_FALSE(totals.first);
    ASSERT_TRUE(totals.complete);
    ASSERT_EQ(totals.streams.size(), 3u);
    EXPECT_EQ(totals.streams[2].socket, 6);
    EXPECT_EQ(totals.streams[2].packets, big);
    EXPECT_EQ(totals.sum.packets, 3 * int64_t{big});
    EXPECT_EQ(totals.sum.lost, 3 * int64_t{big / 2});
    EXPECT_NEAR(totals.sum.lost_percent, 50.0, 1e-6);
    EXPECT_EQ(totals.sum.bytes, 9000000000ull);
    EXPECT_DOUBLE_EQ(totals.sum.bytes_per_second, 4500000000.0);
    EXPECT_DOUBLE_EQ(totals.sum.start, 1.0);
    EXPECT_DOUBLE_EQ(totals.sum.seconds, 2.0);
    EXPECT_DOUBLE_EQ(totals.sum.jitter, 0.005);  // the streams' mean
}

TEST_F(totals_test, end_figures_leave_out_the_omit_period_and_sum_in_64_bits)
{
    select_protocol(t, PROTO_UDP);
    t->sender = 1;
    for (int fd = 4; fd < 6; ++fd) {
        stream *sp = add_stream(fd);
        add_interval(sp, 0, 2, 1);
        sp->result->bytes_sent = 5000000000ull;
        sp->result->bytes_sent_omitted = 1000000000ull;
        sp->packet_count = big;
        sp->omitted_packet_count = 7;
        sp->lost_count = 2000000000;
        sp->omitted_lost_count = 1000000000;
        sp->out_of_order_count = 5;
        sp->omitted_out_of_order_count = 2;
        sp->jitter = 0.002 * fd;
    }
    const end_totals totals = end_totals_of(t);
    EXPECT_FALSE(totals.tcp);
    EXPECT_FALSE(totals.retransmits);
    EXPECT_DOUBLE_EQ(totals.seconds, 2.0);
    ASSERT_EQ(totals.streams.size(), 2u);
    const end_figures &one = totals.streams[0].figures;
    EXPECT_EQ(one.sent, 4000000000ull);
    EXPECT_DOUBLE_EQ(one.sent_per_second, 2000000000.0);
    EXPECT_EQ(one.packets, INT32_MAX - 14);
    EXPECT_EQ(one.lost, 1000000000);
    EXPECT_EQ(one.out_of_order, 3);
    EXPECT_FALSE(totals.streams[0].file.present);
    EXPECT_EQ(totals.sum.sent, 8000000000ull);
    EXPECT_EQ(totals.sum.packets, 2 * int64_t{INT32_MAX - 14});
    EXPECT_EQ(totals.sum.lost, 2000000000);
    EXPECT_EQ(totals.sum.out_of_order, 6);
    EXPECT_DOUBLE_EQ(totals.sum.jitter, 0.009);
}

// Retransmits exist in an interval only on a TCP sender that reads them;
// in the end summary on either side of a TCP test whose sender reads them.
TEST_F(totals_test, which_tests_have_retransmits)
{
    const struct {
        const char *name;
        int protocol, sender, has_retransmits;
        interval_kind kind;
        int64_t interval_sum;  // of two streams with 3 and 4
        bool end_retransmits;
        int64_t end_sum;       // of two streams with 30 and 40
    } cases[] = {
        {"tcp sender", PROTO_TCP, 1, 1, interval_kind::tcp_retransmits, 7, true, 70},
        {"tcp sender without", PROTO_TCP, 1, 0, interval_kind::tcp, 0, false, 0},
        {"tcp receiver", PROTO_TCP, 0, 1, interval_kind::tcp, 0, true, 70},
        {"udp sender", PROTO_UDP, 1, 1, interval_kind::udp_sender, 0, false, 0},
        {"udp receiver", PROTO_UDP, 0, 1, interval_kind::udp_receiver, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_destroy(t);
        t = new_record();
        select_protocol(t, c.protocol);
        t->sender = c.sender;
        t->sender_has_retransmits = c.has_retransmits;
        for (int i = 0; i < 2; ++i) {
            stream *sp = add_stream(4 + i);
            add_interval(sp, 0, 1, 100).interval_retrans = 3 + i;
            sp->result->retrans = 30 + 10 * i;
        }
        const interval_totals interval = interval_totals_of(t);
        EXPECT_EQ(interval.kind, c.kind);
        EXPECT_TRUE(interval.first);
        EXPECT_EQ(interval.sum.retransmits, c.interval_sum);
        const end_totals end = end_totals_of(t);
        EXPECT_EQ(end.retransmits, c.end_retransmits);
        EXPECT_EQ(end.sum.retransmits, c.end_sum);
    }
}

TEST_F(totals_test, stream_without_an_interval_ends_the_rows)
{
    stream *a = add_stream(4);
    add_stream(5);
    add_interval(a, 0, 1, 100);
    const interval_totals totals = interval_totals_of(t);
    EXPECT_FALSE(totals.complete);
    ASSERT_EQ(totals.streams.size(), 1u);
    EXPECT_EQ(totals.streams[0].socket, 4);
}

TEST_F(totals_test, sent_share_of_the_file)
{
    t->sender = 1;
    stream *sp = add_stream(4);
    add_interval(sp, 0, 2, 1);
    FILE *file = tmpfile();
    ASSERT_TRUE(file);
    ASSERT_EQ(ftruncate(fileno(file), 8000), 0);
    sp->diskfile_fd = fileno(file);
    sp->result->bytes_sent = 2000;
    const file_figures figures = end_totals_of(t).streams[0].file;
    sp->diskfile_fd = -1;
    fclose(file);
    EXPECT_TRUE(figures.present);
    EXPECT_EQ(figures.sent, 2000u);
    EXPECT_EQ(figures.size, 8000);
    EXPECT_EQ(figures.percent, 25);
}

} // namespace
