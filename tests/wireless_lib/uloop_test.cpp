// SPDX-License-Identifier: MIT
// The uloop event layer: dispatch, removal from a handler, ending the loop.
#include <libubox/uloop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void poke() const { EXPECT_EQ(write(fd[1], "x", 1), 1); }
};

struct Watch {
    uloop_fd fd{};
    int calls = 0;
    Watch *other = nullptr;  // deleted from inside this watch's handler
    bool end = false;
};

void on_read(uloop_fd *u, unsigned int events)
{
    auto *w = reinterpret_cast<Watch *>(u);
    w->calls++;
    EXPECT_TRUE(events & ULOOP_READ);
    char c;
    EXPECT_EQ(read(u->fd, &c, 1), 1);
    if (w->other)
        uloop_fd_delete(&w->other->fd);
    if (w->end)
        uloop_end();
}

class Uloop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
    void TearDown() override { uloop_done(); }
};

TEST_F(Uloop, ReadableDescriptorReachesItsHandler)
{
    Pipe p;
    Watch w;
    w.fd.fd = p.fd[0];
    w.fd.cb = on_read;
    w.end = true;
    ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
    EXPECT_TRUE(w.fd.registered);
    p.poke();
    uloop_run_timeout(5000);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(uloop_fd_delete(&w.fd), 0);
    EXPECT_FALSE(w.fd.registered);
}

TEST_F(Uloop, WatchDeletedByAnEarlierHandlerIsNotCalled)
{
    Pipe a, b;
    Watch wa, wb;
    wa.fd = {on_read, a.fd[0], false, false, false, 0};
    wb.fd = {on_read, b.fd[0], false, false, false, 0};
    wa.other = &wb;
    wb.other = &wa;
    ASSERT_EQ(uloop_fd_add(&wa.fd, ULOOP_READ), 0);
    ASSERT_EQ(uloop_fd_add(&wb.fd, ULOOP_READ), 0);
    a.poke();
    b.poke();
    uloop_run_timeout(200);
    // Both were ready in one round; whichever ran first removed the other.
    EXPECT_EQ(wa.calls + wb.calls, 1);
}

TEST_F(Uloop, TimeoutEndsAnIdleLoop)
{
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(uloop_run_timeout(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
}

TEST_F(Uloop, StopSignalsEndTheLoop)
{
    for (int sig : {SIGINT, SIGTERM}) {
        pthread_t self = pthread_self();
        std::thread stopper([self, sig] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(self, sig);
        });
        auto t0 = std::chrono::steady_clock::now();
        uloop_run_timeout(10000);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << sig;
        EXPECT_TRUE(uloop_cancelled);
    }
    // The previous dispositions are back once the loop returns.
    struct sigaction sa{};
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

// A watch that stays readable keeps every wait returning at once, as an
// event flood does; its handler raises the stop signal on its tenth call.
struct Flood {
    uloop_fd fd{};
    int calls = 0;
    int sig = 0;
};

void on_flood(uloop_fd *u, unsigned int)
{
    auto *f = reinterpret_cast<Flood *>(u);
    if (++f->calls == 10)
        raise(f->sig);
}

TEST_F(Uloop, StopSignalsEndALoopThatIsNeverIdle)
{
    for (int sig : {SIGINT, SIGTERM}) {
        Pipe p;
        p.poke();  // never read: readable on every round
        Flood f;
        f.fd.fd = p.fd[0];
        f.fd.cb = on_flood;
        f.sig = sig;
        ASSERT_EQ(uloop_fd_add(&f.fd, ULOOP_READ), 0);
        uloop_run_timeout(5000);  // the bound of a loop that misses the signal
        EXPECT_TRUE(uloop_cancelled) << sig;
        // Ended in the round the signal came in, not when the time ran out.
        EXPECT_EQ(f.calls, 10) << sig;
        EXPECT_EQ(uloop_fd_delete(&f.fd), 0);
    }
}

TEST_F(Uloop, AddWithoutFlagsRemoves)
{
    Pipe p;
    Watch w;
    w.fd = {on_read, p.fd[0], false, false, false, 0};
    ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
    ASSERT_EQ(uloop_fd_add(&w.fd, 0), 0);
    EXPECT_FALSE(w.fd.registered);
    p.poke();
    uloop_run_timeout(50);
    EXPECT_EQ(w.calls, 0);
}

} // namespace
