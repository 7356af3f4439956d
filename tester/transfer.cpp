// SPDX-License-Identifier: MIT
#include "transfer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ctrl_state.h"
#include "errors.h"
#include "net/deadline_io.h"
#include "net/net.h"
#include "protocol.h"
#include "speedtest.h"
#include "stats.h"
#include "stops.h"
#include "stream.h"
#include "test.h"
#include "tester_limits.h"
#include "timer_list.h"

namespace {

constexpr int64_t pacing_period_usec = 100000;

bool has_limit(const test *t)
{
    const settings &s = *t->settings;
    return (s.bytes && t->total_bytes >= s.bytes) ||
           (s.blocks && t->total_blocks >= s.blocks);
}

void remove_stream_sockets(test *t, fd_set *set)
{
    for (stream *sp = t->streams; sp; sp = sp->next)
        select_set_remove(sp->socket, set);
}

// A receiving TCP socket wakes the loop only once a whole block (at most
// 128 KiB) is queued or the stream ended, so that each wake-up reads blocks, not the one
// burst of segments that has just arrived with a short read and a read
// that finds nothing: about half the wake-ups and system calls per byte.
// The mark stays well inside what the receive buffer holds (-w, or 128
// KiB, which every autotuned buffer reaches), so that a long block or a
// small buffer cannot stall the stream on a kernel that does not cap it
// itself. What lies below the mark at the end is taken by the drain or the
// blocking reads after the test, which lower it first. One stream only:
// with several, a wake-up for one stream's block no longer takes the
// others' data along, and the loop wakes more often per byte, not less.
void raise_recv_mark(stream *sp)
{
    constexpr int max_mark = 128 * 1024;
    const int window = sp->settings->window;
    const int mark = std::max(1, std::min({sp->settings->blksize, max_mark,
                                            window > 0 ? window / 2 : max_mark}));
    if (setsockopt(sp->socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
        sp->recv_mark_raised = true;
}

void lower_recv_mark(stream *sp)
{
    if (!sp->recv_mark_raised)
        return;
    const int mark = 1;
    setsockopt(sp->socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    sp->recv_mark_raised = false;
}

// Bytes of the block under way that are still to be sent; 0 between blocks.
int pending(const stream *sp)
{
    if (sp->diskfile_fd >= 0)
        return sp->send_len;
    return sp->send_offset > 0 ? sp->send_len : 0;
}

// With a byte or block limit, a stream between blocks starts one only
// while the limit leaves room for it, counting what every stream has under
// way, and near a byte limit only as long as the room left: the limit is
// what moves. A block under way is always finished.
bool may_start_block(test *t, stream *sp)
{
    if (pending(sp))
        return true;
    const settings &s = *t->settings;
    uint64_t bytes = t->total_bytes, blocks = t->total_blocks;
    for (const stream *o = t->streams; o; o = o->next) {
        if (const int left = pending(o)) {
            bytes += static_cast<uint64_t>(left);
            ++blocks;
        }
    }
    if (s.blocks && blocks >= s.blocks)
        return false;
    if (s.bytes) {
        if (bytes >= s.bytes)
            return false;
        const uint64_t left = s.bytes - bytes;
        uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(s.blksize), left);
        // A datagram holds its header and at least one byte after it. When
        // the rest after this one would be too short for that, this one
        // leaves it enough, so that the limit still comes out exact.
        const int header = datagram_header_room(t);
        const uint64_t least = static_cast<uint64_t>(std::min(header + 1, s.blksize));
        if (header && len < least)
            len = least;
        else if (header && left - len != 0 && left - len < least && left >= 2 * least)
            len = left - least;
        sp->block_len = static_cast<int>(len);
        if (sp->diskfile_fd < 0)
            sp->send_len = sp->block_len;
    }
    return true;
}

// Takes r bytes sent into the block under way; true when that completed
// it. A -F stream's own send keeps its piece of the file.
bool block_completed(stream *sp, int r)
{
    if (r <= 0)
        return false;
    if (sp->diskfile_fd >= 0)
        return sp->send_len == 0;
    sp->send_offset += r;
    sp->send_len -= r;
    if (sp->send_len > 0)
        return false;
    sp->send_offset = 0;
    sp->send_len = sp->block_len;
    return true;
}

} // namespace

// Nothing asks the kernel to pace the data sockets, so a stream over its
// target rate is held back here whatever the fq flag says; otherwise every
// loop wake-up (the pacing timers alone give ten a second) would send a
// block, and large UDP datagrams would run several times over the rate.
// With the flag the stream must also be writable.
static bool may_send_now(const test *t, const stream *sp, const fd_set *write_set)
{
    if (t->no_fq_socket_pacing)
        return sp->may_send &&
               (!write_set || (sp->socket >= 0 && sp->socket < FD_SETSIZE &&
                               FD_ISSET(sp->socket, write_set)));
    return t->settings->rate == 0 || sp->may_send;
}

int send_data(test *t, fd_set *write_set)
{
    const settings &s = *t->settings;
    const bool paced = s.rate != 0 && s.burst == 0;
    // A negative burst sends nothing; it only runs the pacing check below.
    const int passes = s.burst > 0   ? s.burst
                       : s.burst < 0 ? 0
                       : s.rate != 0 ? 1
                                     : t->sends_per_pass;
    const bool limited = s.bytes != 0 || s.blocks != 0;
    timeval now{};

    // Blocks count when they are sent whole; a limit stops new ones, so
    // further passes only finish what is under way.
    for (int pass = 0; pass < passes; ++pass) {
        if (paced)
            gettimeofday(&now, nullptr);
        bool sent = false;
        for (stream *sp = t->streams; sp; sp = sp->next) {
            if (sp->file_ended || speedtest_upload_hook(t, sp) == 1)
                continue;
            if (!may_send_now(t, sp, write_set))
                continue;
            if (limited && !may_start_block(t, sp))
                continue;
            const int r = sp->send(sp);
            if (r == IO_SOFT_FAILURE)
                break;
            if (r < 0) {
                last_error = ERR_STREAM_WRITE;
                return r;
            }
            t->total_bytes += static_cast<uint64_t>(r);
            if (block_completed(sp, r))
                ++t->total_blocks;
            if (paced && !t->done)
                check_pacing(sp, &now);
            if (r > 0)
                sent = true;
        }
        if (!sent || (limited && has_limit(t)))
            break;
    }

    if (s.burst != 0) {
        gettimeofday(&now, nullptr);
        for (stream *sp = t->streams; sp && !t->done; sp = sp->next)
            check_pacing(sp, &now);
    }
    if (write_set)
        remove_stream_sockets(t, write_set);
    return 0;
}

int recv_data(test *t, fd_set *read_set)
{
    // While a TCP test runs its data sockets are non-blocking: a read that
    // filled a whole block may leave more behind, and taking up to
    // sends_per_pass blocks per wake-up, as the sending pass does, spares a
    // select() per block. UDP reads never wait, so a receiver keeps up with
    // a fast sender the same way. Blocking TCP sockets (after the end) get
    // one read, which the select has promised will not block.
    const int id = t->protocol ? t->protocol->id : 0;
    const bool running_tcp = id == PROTO_TCP && t->state == CTRL_TEST_RUNNING;
    const int reads = id == PROTO_UDP || running_tcp
                          ? std::max(1, t->sends_per_pass)
                          : 1;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        if (speedtest_download_hook(t, sp) == 1)
            continue;
        if (sp->socket < 0 || sp->socket >= FD_SETSIZE || !FD_ISSET(sp->socket, read_set))
            continue;
        if (running_tcp && t->num_streams == 1 && !sp->recv_mark_raised && !sp->peer_ended)
            raise_recv_mark(sp);
        for (int i = 0; i < reads; ++i) {
            const int r = sp->recv(sp);
            if (r < 0) {
                last_error = ERR_STREAM_READ;
                return r;
            }
            // Only the read the select promised counts when it finds
            // nothing; a later one that finds the socket drained is no block.
            if (r == 0 && i > 0)
                break;
            // TCP: the peer ended its data. The socket stays readable, so it
            // leaves the set instead of waking the loop for ever.
            if (r == 0 && id == PROTO_TCP) {
                sp->peer_ended = true;
                select_set_remove(sp->socket, &t->read_set);
            }
            t->total_bytes += static_cast<uint64_t>(r);
            ++t->total_blocks;
            if (r < t->settings->blksize)
                break;
        }
        FD_CLR(sp->socket, read_set);
    }
    return 0;
}

void drain_datagrams(test *t)
{
    // The end arrives on the control connection and stops the receiving
    // pass; datagrams already queued on the sockets arrived in time, and
    // against the sender's final count they would look lost. Bounded: the
    // queue holds at most a socket buffer's worth.
    constexpr int max_datagrams = 1 << 16;
    if (!t->protocol || t->protocol->id != PROTO_UDP)
        return;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        if (sp->socket < 0 || speedtest_download_hook(t, sp) == 1)
            continue;
        for (int i = 0; i < max_datagrams; ++i) {
            pollfd p{sp->socket, POLLIN, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
                break;
            const int r = sp->recv(sp);
            if (r <= 0)
                break;
            t->total_bytes += static_cast<uint64_t>(r);
            ++t->total_blocks;
        }
    }
}

void take_sent_data(test *t)
{
    if (is_udp(t)) {
        drain_datagrams(t);
        return;
    }
    if (!t->protocol || t->protocol->id != PROTO_TCP)
        return;
    // The sender ended its data before it said the test is over; what is
    // still on the way arrives at the pace of the path. The streams are
    // waited on together, until each has ended, no stream brought anything
    // for a pause, or the limit; a stop signal acts during the wait.
    constexpr int pause_ms = 1000;
    stream *waiting[MAX_STREAMS];
    int n = 0;
    for (stream *sp = t->streams; sp && n < MAX_STREAMS; sp = sp->next) {
        if (sp->socket < 0 || sp->peer_ended || speedtest_download_hook(t, sp) == 1)
            continue;
        lower_recv_mark(sp);
        set_socket_nonblocking(sp->socket, true);
        waiting[n++] = sp;
    }
    const io_deadline limit = deadline_in(TAKE_SENT_DATA_MS);
    while (n > 0) {
        const int wait = std::min(scaled_ms(pause_ms), deadline_left(limit));
        if (wait == 0)
            return;
        pollfd fds[MAX_STREAMS];
        for (int i = 0; i < n; ++i)
            fds[i] = {waiting[i]->socket, POLLIN, 0};
        const timespec pause{wait / 1000, static_cast<long>(wait % 1000) * 1000000};
        const int ready = ppoll(fds, static_cast<nfds_t>(n), &pause, stops_allowed_mask());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        take_pending_stop();
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            stream *sp = waiting[i];
            if (fds[i].revents) {
                const int r = sp->recv(sp);
                if (r <= 0) {
                    sp->peer_ended = r == 0;
                    continue;
                }
                t->total_bytes += static_cast<uint64_t>(r);
                ++t->total_blocks;
            }
            waiting[kept++] = sp;
        }
        n = kept;
    }
}

void end_stream_data(test *t)
{
    if (!t->protocol || t->protocol->id != PROTO_TCP)
        return;
    for (stream *sp = t->streams; sp; sp = sp->next)
        if (sp->socket >= 0)
            shutdown(sp->socket, SHUT_WR);
}

bool all_peers_ended(const test *t)
{
    if (!t->protocol || t->protocol->id != PROTO_TCP || !t->streams)
        return false;
    for (const stream *sp = t->streams; sp; sp = sp->next)
        if (!sp->peer_ended)
            return false;
    return true;
}

int start_pacing_timers(test *t)
{
    timeval now;
    if (gettimeofday(&now, nullptr) < 0) {
        last_error = ERR_INIT_TEST;
        return -1;
    }
    for (stream *sp = t->streams; sp; sp = sp->next) {
        sp->may_send = 1;
        if (t->settings->rate == 0)
            continue;
        sp->pacing_timer = timer_add(&now, pacing_timer_fired, sp, pacing_period_usec, 1);
        if (!sp->pacing_timer) {
            last_error = ERR_INIT_TEST;
            return -1;
        }
    }
    return 0;
}

void pacing_timer_fired(void *client_data, const timeval *now)
{
    stream *sp = static_cast<stream *>(client_data);
    if (!sp->test->done)
        check_pacing(sp, now);
}

namespace {

// A UDP stream that fell behind its schedule (its sender was held off the
// CPU) would otherwise catch up at full speed: a burst of all its arrears,
// more than a receiving socket holds at the rates a machine paces easily,
// lost there and reported as the network's loss. Like a token bucket's
// depth, the arrears are kept to 5 ms at the rate, or two sends when those
// are more. What lies beyond is made up later, a quarter of the rate above
// it, so that the stream still averages its rate without a burst; at most
// one second of it, so that a sender stopped for long does not run over
// its rate for long after. TCP keeps them all: the connection absorbs its
// own bursts.
constexpr double max_udp_arrears_seconds = 0.005;
constexpr double udp_makeup_share = 0.25;
constexpr double max_udp_debt_seconds = 1.0;

void cap_udp_arrears(stream *sp, double seconds, double bits)
{
    const settings &s = *sp->settings;
    const double rate = static_cast<double>(s.rate);
    const double depth = std::max(max_udp_arrears_seconds * rate,
                                  2.0 * 8 * s.blksize * std::max(1, s.burst));
    const double beyond = seconds - (bits + depth) / rate;
    if (beyond <= 0)
        return;
    stream_result &r = *sp->result;
    r.pace_start = timeval_add_usec(r.pace_start, static_cast<int64_t>(beyond * 1e6));
    r.pace_debt = std::min(max_udp_debt_seconds, r.pace_debt + beyond);
}

// Moves the base back by the share of the time since the last check, in
// whole microseconds; the time left over for a fraction of one counts at
// the next check.
void make_up_udp_arrears(stream *sp, const timeval *now)
{
    stream_result &r = *sp->result;
    if (r.pace_debt <= 0) {
        r.pace_checked = *now;
        return;
    }
    const double elapsed = timeval_diff(&r.pace_checked, now);
    const double back = std::min(r.pace_debt, udp_makeup_share * elapsed);
    const auto usec = static_cast<int64_t>(back * 1e6);
    r.pace_start = timeval_add_usec(r.pace_start, -usec);
    r.pace_debt -= static_cast<double>(usec) / 1e6;
    if (r.pace_debt < 1e-6) {
        r.pace_debt = 0;
        r.pace_checked = *now;
    } else {
        r.pace_checked = timeval_add_usec(
            r.pace_checked, static_cast<int64_t>(static_cast<double>(usec) / udp_makeup_share));
    }
}

} // namespace

void check_pacing(stream *sp, const timeval *now)
{
    test *t = sp->test;
    if (is_udp(t))
        make_up_udp_arrears(sp, now);
    const double seconds = timeval_diff(&sp->result->pace_start, now);
    const double bits = static_cast<double>(sp->result->bytes_sent * 8);
    // Before the clock has moved the average is unbounded: hold back.
    const double average = seconds > 0 ? bits / seconds : (bits > 0 ? HUGE_VAL : 0);
    const uint64_t rate = average >= 18446744073709551616.0
                              ? UINT64_MAX
                              : static_cast<uint64_t>(average);
    if (sp->file_ended)
        return;
    if (rate < t->settings->rate) {
        if (is_udp(t))
            cap_udp_arrears(sp, seconds, bits);
        sp->may_send = 1;
        test_select_add(t, sp->socket, &t->write_set);
        if (sp->pacing_timer)
            sp->pacing_timer->interval_usec = pacing_period_usec;
        return;
    }
    sp->may_send = 0;
    select_set_remove(sp->socket, &t->write_set);
    // Wake up when the next block is due, not at the next period: a stream
    // held back for a whole period would then send it all at once, more
    // than a receiving socket holds.
    if (sp->pacing_timer) {
        const double due = bits / static_cast<double>(t->settings->rate) - seconds;
        const double usec = std::ceil(due * 1e6);
        sp->pacing_timer->interval_usec =
            usec < 1 ? 1 : usec > pacing_period_usec ? pacing_period_usec
                                                      : static_cast<int64_t>(usec);
        timer_restart(now, sp->pacing_timer);
    }
}

int streams_set_nonblocking(test *t, bool on)
{
    for (stream *sp = t->streams; sp; sp = sp->next) {
        // Blocking reads after the test take whatever arrives.
        if (!on)
            lower_recv_mark(sp);
        if (set_socket_nonblocking(sp->socket, on) < 0) {
            last_error = ERR_NONBLOCKING;
            return -1;
        }
    }
    return 0;
}
