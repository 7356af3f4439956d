// SPDX-License-Identifier: MIT
// One thread per stream for the data phase. Each runs the same sending or
// receiving steps as the loop's passes (data_passes.cpp) on its own stream and
// waits in ppoll on its own socket, so that the streams' system calls and
// the kernel work they carry run side by side. What the workers share is
// kept consistent by the locks that the steps take; the loop learns of a
// worker's news through an eventfd in its select set.
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "errors.h"
#include "net/net.h"
#include "protocol.h"
#include "speedtest.h"
#include "stream.h"
#include "test.h"
#include "timer_list.h"
#include "data_passes.h"
#include "udp.h"

namespace {

// Worker frames are small; the default 8 MiB of address space a thread
// would reserve runs a 32-bit process with -P 128 out of it.
constexpr size_t worker_stack_bytes = 256 * 1024;
// How often a stream that the platform's library has taken, or that is at
// the limit, looks again.
constexpr int64_t idle_retry_usec = 10000;
// A send the kernel refused for want of buffers is retried after this.
constexpr int64_t soft_failure_retry_usec = 1000;

struct worker {
    struct data_workers *all = nullptr;
    stream *sp = nullptr;
    pthread_t thread{};
    bool started = false;
    bool in_read_set = false;   // where the socket was before the workers
    bool in_write_set = false;
};

} // namespace

struct data_workers {
    test *t = nullptr;
    int stop_fd = -1;    // written once: every worker's wait sees it
    int event_fd = -1;   // a worker's news for the loop
    std::atomic<bool> stopping{false};
    bool sender = false;
    int reads = 1;       // receives per wake-up
    std::vector<std::unique_ptr<worker>> list;
    plain_mutex failure_lock;
    int failure = 0;     // the first failed worker's error code
    int failure_errno = 0;

    ~data_workers()
    {
        if (stop_fd >= 0)
            close(stop_fd);
        if (event_fd >= 0)
            close(event_fd);
    }
};

namespace {

void notify(data_workers &all)
{
    const uint64_t one = 1;
    (void)!write(all.event_fd, &one, sizeof one);
}

void record_failure(worker &w, int code)
{
    data_workers &all = *w.all;
    {
        std::lock_guard<plain_mutex> hold(all.failure_lock);
        if (all.failure == 0) {
            all.failure = code;
            all.failure_errno = errno;
        }
    }
    notify(all);
}

enum class woken { ready, timed_out, stopped };

// Waits until the stream's socket has one of events (none: only the
// time), timeout_usec have passed (negative: no limit) or the workers are
// told to stop.
woken wait_on(worker &w, short events, int64_t timeout_usec)
{
    pollfd fds[2] = {{w.all->stop_fd, POLLIN, 0}, {w.sp->socket, events, 0}};
    timespec limit{};
    if (timeout_usec >= 0)
        limit = {static_cast<time_t>(timeout_usec / 1000000),
                 static_cast<long>(timeout_usec % 1000000) * 1000};
    const int n = ppoll(fds, events ? 2 : 1, timeout_usec >= 0 ? &limit : nullptr, nullptr);
    if (n > 0 && fds[0].revents)
        return woken::stopped;
    return n == 0 ? woken::timed_out : woken::ready;
}

// false once the workers are told to stop.
bool wait_for(worker &w, short events, int64_t timeout_usec)
{
    return wait_on(w, events, timeout_usec) != woken::stopped;
}

// A loop whose timer has expired while a worker runs on its CPU would wait
// for the worker's time slice to end, milliseconds late for an interval's
// end or the test's. From the loop's due time until it wakes, a worker
// steps aside after each step.
void give_way_to_loop(worker &w)
{
    const int64_t due = w.all->t->loop_due_usec.load(std::memory_order_relaxed);
    if (due == INT64_MAX)
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    if (now.tv_sec * INT64_C(1000000) + now.tv_usec >= due)
        sched_yield();
}

// At the limit: a TCP stream ends its data once every stream's blocks
// are out (not in the omit period, after which the count starts again),
// and the loop is told so that it can end the test.
bool rest_at_limit(worker &w)
{
    test *t = w.all->t;
    if (!t->omitting && limit_reached(t)) {
        end_stream_at_limit(t, w.sp);
        notify(*w.all);
    }
    return wait_for(w, 0, idle_retry_usec);
}

void run_sender(worker &w)
{
    test *t = w.all->t;
    stream *sp = w.sp;
    const bool paced = t->settings->rate != 0;
    const int passes = sends_per_call(t);
    // Unpaced datagrams go out in batches, each with its own header.
    const int batch = !paced && batches_datagrams(t, sp) ? udp_max_batch : 0;
    for (;;) {
        if (sp->file_ended || sp->data_ended) {
            notify(*w.all);
            return;
        }
        if (speedtest_upload_hook(t, sp) == 1 || passes == 0) {
            if (!wait_for(w, 0, idle_retry_usec))
                return;
            continue;
        }
        if (paced) {
            timeval now;
            gettimeofday(&now, nullptr);
            int64_t due_usec;
            if (!pacing_verdict(sp, &now, &due_usec)) {
                if (!wait_for(w, 0, due_usec))
                    return;
                continue;
            }
        }
        bool go_on = true;
        // A stop ends the passes too: nothing goes out after the test's end.
        for (int i = 0; i < passes && go_on && !w.all->stopping.load(std::memory_order_relaxed);
             ++i) {
            int bytes;
            const send_outcome o = batch ? send_batch_step(t, sp, batch, &bytes)
                                         : send_step(t, sp, &bytes);
            switch (o) {
            case send_outcome::sent:
                if (limit_reached(t))
                    notify(*w.all);
                give_way_to_loop(w);
                break;
            case send_outcome::would_block:
                go_on = false;
                if (!wait_for(w, POLLOUT, -1))
                    return;
                break;
            case send_outcome::soft_failure:
                // A full socket under sendfile (-Z) says so too: wait for
                // room, or retry soon when the kernel was out of buffers.
                go_on = false;
                if (!wait_for(w, POLLOUT, soft_failure_retry_usec))
                    return;
                break;
            case send_outcome::at_limit:
                go_on = false;
                if (!rest_at_limit(w))
                    return;
                break;
            case send_outcome::failed:
                record_failure(w, ERR_STREAM_WRITE);
                return;
            }
        }
        if (w.all->stopping.load(std::memory_order_relaxed))
            return;
    }
}

void run_receiver(worker &w)
{
    test *t = w.all->t;
    stream *sp = w.sp;
    const bool limited = t->settings->bytes != 0 || t->settings->blocks != 0;
    // A limited UDP receiver's end shows in the highest numbers seen, which
    // the loop reads after every pass.
    const bool tell_every_pass = limited && is_udp(t);
    prepare_recv(t, sp, true);
    // Datagrams are taken in batches of what fits a bounded space.
    constexpr size_t batch_space = 256 * 1024;
    const size_t block = static_cast<size_t>(std::max(1, t->settings->blksize));
    const int batch = batches_datagrams(t, sp)
                          ? static_cast<int>(std::clamp<size_t>(batch_space / block, 1, udp_max_batch))
                          : 0;
    std::vector<char> space(batch ? static_cast<size_t>(batch) * block : 0);
    for (;;) {
        if (speedtest_download_hook(t, sp) == 1) {
            if (!wait_for(w, 0, idle_retry_usec))
                return;
            continue;
        }
        const woken k = wait_on(w, POLLIN, recv_mark_patience_usec(sp));
        if (k == woken::stopped)
            return;
        if (k == woken::timed_out) {
            settle_recv_mark(sp);
            continue;
        }
        const int r = batch ? recv_batch_step(t, sp, space.data(), batch, w.all->reads)
                            : recv_step(t, sp, w.all->reads);
        if (r < 0) {
            record_failure(w, ERR_STREAM_READ);
            return;
        }
        if (sp->peer_ended) {
            notify(*w.all);
            return;
        }
        adapt_recv_mark(sp);
        if (tell_every_pass || (limited && limit_reached(t)))
            notify(*w.all);
        give_way_to_loop(w);
    }
}

void *run_worker(void *arg)
{
    worker &w = *static_cast<worker *>(arg);
    // What the steps would print waits for the loop, which owns the output.
    defer_messages(&w.sp->deferred_messages);
    if (w.all->sender)
        run_sender(w);
    else
        run_receiver(w);
    defer_messages(nullptr);
    return nullptr;
}

// Stop signals go to the loop's thread alone, which lets them in while it
// waits: a worker starts with them blocked.
int start_thread(worker &w)
{
    sigset_t stops, saved;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstacksize(&attr, worker_stack_bytes);
        rc = pthread_create(&w.thread, &attr, run_worker, &w);
        pthread_attr_destroy(&attr);
    }
    if (rc == 0) {
        // Named for ps -T and top -H: the stream's id, as the reports give it.
        char name[16];
        snprintf(name, sizeof name, "tarvo3 s%d", w.sp->id);
        pthread_setname_np(w.thread, name);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    w.started = rc == 0;
    if (rc != 0)
        errno = rc;
    return rc == 0 ? 0 : -1;
}

void print_deferred(test *t, stream *sp)
{
    std::vector<std::string> messages;
    {
        loop_hold hold(sp);
        messages.swap(sp->deferred_messages);
    }
    for (const std::string &m : messages)
        report_error(t, "%s", m.c_str());
}

void stop_hook(test *t)
{
    workers_stop(t);
}

} // namespace

int workers_start(test *t)
{
    if (t->workers)
        return 0;
    auto all = std::make_unique<data_workers>();
    all->t = t;
    all->sender = t->sender != 0;
    all->reads = receive_reads(t);
    all->stop_fd = eventfd(0, EFD_CLOEXEC);
    all->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (all->stop_fd < 0 || all->event_fd < 0)
        return fail(ERR_INIT_TEST);
    for (stream *sp = t->streams; sp; sp = sp->next) {
        auto w = std::make_unique<worker>();
        w->all = all.get();
        w->sp = sp;
        if (sp->socket >= 0 && sp->socket < FD_SETSIZE) {
            w->in_read_set = FD_ISSET(sp->socket, &t->read_set);
            w->in_write_set = FD_ISSET(sp->socket, &t->write_set);
        }
        // The worker paces its stream itself.
        if (sp->pacing_timer) {
            timer_cancel(sp->pacing_timer);
            sp->pacing_timer = nullptr;
        }
        all->list.push_back(std::move(w));
    }
    if (test_select_add(t, all->event_fd, &t->read_set) < 0)
        return fail(ERR_INIT_TEST);
    for (auto &w : all->list) {
        select_set_remove(w->sp->socket, &t->read_set);
        select_set_remove(w->sp->socket, &t->write_set);
    }
    t->workers = all.release();
    t->stop_workers = stop_hook;
    for (auto &w : t->workers->list) {
        if (start_thread(*w) < 0) {
            const int saved = errno;
            workers_stop(t);
            errno = saved;
            return fail(ERR_INIT_TEST);
        }
    }
    return 0;
}

void workers_stop(test *t)
{
    data_workers *all = t->workers;
    if (!all)
        return;
    all->stopping = true;
    const uint64_t one = 1;
    (void)!write(all->stop_fd, &one, sizeof one);
    for (auto &w : all->list)
        if (w->started)
            pthread_join(w->thread, nullptr);
    t->workers = nullptr;
    t->stop_workers = nullptr;
    select_set_remove(all->event_fd, &t->read_set);
    for (auto &w : all->list) {
        stream *sp = w->sp;
        print_deferred(t, sp);
        if (sp->socket < 0)
            continue;
        if (w->in_read_set && !sp->peer_ended)
            test_select_add(t, sp->socket, &t->read_set);
        if (w->in_write_set && !sp->file_ended && !sp->data_ended)
            test_select_add(t, sp->socket, &t->write_set);
    }
    delete all;
}

int workers_event_fd(const test *t)
{
    return t->workers ? t->workers->event_fd : -1;
}

int workers_take_events(test *t)
{
    data_workers *all = t->workers;
    if (!all)
        return 0;
    uint64_t count;
    (void)!read(all->event_fd, &count, sizeof count);
    for (auto &w : all->list)
        print_deferred(t, w->sp);
    std::lock_guard<plain_mutex> hold(all->failure_lock);
    if (all->failure == 0)
        return 0;
    last_error = all->failure;
    errno = all->failure_errno;
    return -1;
}
