// SPDX-License-Identifier: MIT
#include "timer_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

timeval at(time_t sec, suseconds_t usec) { return timeval{sec, usec}; }

bool same(const timeval &a, const timeval &b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// The list is process-wide: every test disarms what it armed.
class TimerList : public testing::Test {
protected:
    struct firing {
        std::string name;
        timeval now;
    };

    // Callback data: which log to append to and under which name.
    struct tag {
        TimerList *self;
        std::string name;
        std::function<void()> action;  // extra work inside the callback
    };

    static void record(void *data, const timeval *now)
    {
        auto *t = static_cast<tag *>(data);
        t->self->fired.push_back({t->name, *now});
        if (t->action)
            t->action();
    }

    timer *add(const timeval &now, const char *name, int64_t usec, int periodic)
    {
        tags.push_back(std::make_unique<tag>(tag{this, name, {}}));
        timer *t = timer_add(&now, record, tags.back().get(), usec, periodic);
        armed.push_back(t);
        return t;
    }

    tag &tag_of(timer *t) { return *static_cast<tag *>(t->client_data); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &f : fired)
            out.push_back(f.name);
        return out;
    }

    void TearDown() override
    {
        for (timer *t : armed)
            timer_cancel(t);  // freed records are left alone
        EXPECT_EQ(timer_next_timeout(nullptr), nullptr);
    }

    std::vector<std::unique_ptr<tag>> tags;
    std::vector<timer *> armed;
    std::vector<firing> fired;
};

TEST(TimeValues, AddingMicrosecondsNormalises)
{
    const struct {
        timeval tv;
        int64_t usec;
        timeval want;
    } cases[] = {
        {at(10, 600000), 1500000, at(12, 100000)},
        {at(10, 0), 999999, at(10, 999999)},
        {at(10, 999999), 1, at(11, 0)},
        {at(10, 500000), 0, at(10, 500000)},
        {at(10, 100000), -200000, at(9, 900000)},
        {at(10, 100000), -2100000, at(8, 0)},
    };
    for (const auto &c : cases) {
        timeval got = timeval_add_usec(c.tv, c.usec);
        EXPECT_TRUE(same(got, c.want)) << c.usec << " -> " << got.tv_sec << "." << got.tv_usec;
    }
}

TEST_F(TimerList, NextTimeout)
{
    EXPECT_EQ(timer_next_timeout(nullptr), nullptr);
    const timeval t0 = at(1000, 900000);
    add(t0, "a", 2300000, 0);
    const timeval now = at(1001, 0);
    timeval *left = timer_next_timeout(&now);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(same(*left, at(2, 200000)));

    const timeval late = at(1005, 0);
    left = timer_next_timeout(&late);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(same(*left, at(0, 0)));  // overdue: zero, not negative
}

TEST_F(TimerList, FiresInExpiryOrderAndFifoOnTies)
{
    const timeval t0 = at(500, 0);
    add(t0, "late", 3000, 0);
    add(t0, "first", 1000, 0);
    add(t0, "second", 1000, 0);
    add(t0, "middle", 2000, 0);
    add(t0, "third", 1000, 0);
    const timeval now = at(500, 3000);
    timer_run_due(&now);
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "second", "third", "middle", "late"}));
    for (const auto &f : fired)
        EXPECT_TRUE(same(f.now, now));  // one instant for the whole pass
}

TEST_F(TimerList, DueExactlyAtExpiry)
{
    const timeval t0 = at(700, 999999);
    add(t0, "due", 1, 0);         // 701.000000
    add(t0, "not yet", 2, 0);     // 701.000001
    const timeval now = at(701, 0);
    timer_run_due(&now);
    EXPECT_EQ(names(), std::vector<std::string>{"due"});
    const timeval next = at(701, 1);
    timer_run_due(&next);
    EXPECT_EQ(names(), (std::vector<std::string>{"due", "not yet"}));
}

TEST_F(TimerList, PeriodicKeepsItsPhaseWhenPassesAreLate)
{
    const timeval t0 = at(100, 250000);
    const int64_t period = 1000000;
    timer *t = add(t0, "tick", period, 1);
    // Passes 0.3 s to 0.9 s late; expiry advances from T, never from now.
    const timeval passes[] = {at(101, 550000), at(102, 900000), at(103, 250000), at(104, 990000)};
    for (size_t i = 0; i < std::size(passes); ++i) {
        timer_run_due(&passes[i]);
        EXPECT_TRUE(same(t->expiry, at(static_cast<time_t>(102 + i), 250000))) << i;
    }
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(TimerList, PeriodicBehindSeveralPeriodsCatchesUpOnePerPass)
{
    const timeval t0 = at(100, 0);
    timer *tick = add(t0, "tick", 1000000, 1);
    add(t0, "later", 10000000, 0);
    const timeval now = at(103, 500000);
    timer_run_due(&now);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(same(tick->expiry, at(102, 0)));
    timer_run_due(&now);
    timer_run_due(&now);
    EXPECT_EQ(fired.size(), 3u);
    timer_run_due(&now);  // now at 104: not due
    EXPECT_EQ(fired.size(), 3u);
}

TEST_F(TimerList, FreedRecordsAreReused)
{
    const timeval t0 = at(50, 0);
    timer *a = add(t0, "a", 1000, 0);
    timer_cancel(a);
    timer *b = add(t0, "b", 1000, 0);
    EXPECT_EQ(b, a);

    const timeval now = at(50, 1000);
    timer_run_due(&now);  // b fires and goes back to the free list
    timer *c = add(t0, "c", 5000, 0);
    EXPECT_EQ(c, b);
    EXPECT_EQ(names(), std::vector<std::string>{"b"});

    timer *d = add(t0, "d", 5000, 0);
    EXPECT_NE(d, c);
}

TEST_F(TimerList, RestartCountsFromTheGivenTime)
{
    const timeval t0 = at(10, 0);
    timer *p = add(t0, "p", 2000000, 1);
    add(t0, "q", 3000000, 0);
    const timeval later = at(12, 500000);
    timer_restart(&later, p);
    EXPECT_TRUE(same(p->expiry, at(14, 500000)));
    EXPECT_EQ(p->periodic, 1);
    const timeval now = at(14, 500000);
    timer_run_due(&now);
    EXPECT_EQ(names(), (std::vector<std::string>{"q", "p"}));
}

TEST_F(TimerList, CallbacksMayChangeOtherTimers)
{
    const timeval t0 = at(20, 0);
    timer *a = add(t0, "a", 1000, 0);
    timer *b = add(t0, "b", 2000, 1);
    timer *c = add(t0, "c", 3000, 0);
    add(t0, "d", 4000, 0);
    timer *e = add(t0, "e", 4000, 1);
    // a restarts b, the timer the pass goes on with (as the end of an omit
    // period restarts the interval timers), cancels c and pushes e out;
    // d still fires, and so does b at its new place ahead of the pass.
    const timeval base = at(20, 3000);
    tag_of(a).action = [&] {
        timer_restart(&base, b);  // due at 20.005000, behind d
        timer_cancel(c);
        const timeval far = at(30, 0);
        timer_restart(&far, e);
    };
    const timeval now = at(20, 5000);
    timer_run_due(&now);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "d", "b"}));
    EXPECT_TRUE(same(b->expiry, at(20, 7000)));
    EXPECT_TRUE(same(e->expiry, at(30, 4000)));
}

TEST_F(TimerList, CallbackMayCancelOrRestartItsOwnTimer)
{
    const timeval t0 = at(40, 0);
    timer *once = add(t0, "once", 1000, 0);
    timer *tick = add(t0, "tick", 1000, 1);
    timer *again = add(t0, "again", 1000, 0);
    tag_of(once).action = [&] { timer_cancel(once); };
    tag_of(tick).action = [&] { timer_cancel(tick); };
    const timeval now = at(40, 1000);
    tag_of(again).action = [&] { timer_restart(&now, again); };
    timer_run_due(&now);
    EXPECT_EQ(names(), (std::vector<std::string>{"once", "tick", "again"}));

    // once and tick went back to the free list exactly once each; again
    // stays armed one interval later.
    EXPECT_TRUE(same(again->expiry, at(40, 2000)));
    timer *r1 = add(t0, "r1", 9000, 0);
    timer *r2 = add(t0, "r2", 9000, 0);
    timer *r3 = add(t0, "r3", 9000, 0);
    EXPECT_EQ(r1, tick);
    EXPECT_EQ(r2, once);
    EXPECT_NE(r3, once);
    EXPECT_NE(r3, tick);
    EXPECT_NE(r3, again);
}

TEST_F(TimerList, OnePassIsBounded)
{
    // Zero-period timers are always due; a pass still ends.
    const timeval t0 = at(60, 0);
    add(t0, "x", 0, 1);
    add(t0, "y", 0, 1);
    timer_run_due(&t0);
    EXPECT_EQ(fired.size(), static_cast<size_t>(timer_pass_limit));
}

TEST_F(TimerList, NullTimeReadsTheClock)
{
    timeval now;
    gettimeofday(&now, nullptr);
    add(now, "past", -1000000, 0);
    timer *future = add(now, "future", 3600LL * 1000000, 0);
    timer_run_due(nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"past"});
    timeval *left = timer_next_timeout(nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_GT(left->tv_sec, 3500);
    timer_cancel(future);
    timer_cancel(future);  // a second cancel changes nothing
    EXPECT_EQ(timer_next_timeout(nullptr), nullptr);
}

} // namespace
