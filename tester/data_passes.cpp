// SPDX-License-Identifier: MIT
#include "data_passes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <mutex>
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
#include "stop_signals.h"
#include "stream.h"
#include "test.h"
#include "tester_limits.h"
#include "timer_list.h"
#include "udp.h"

namespace {

constexpr int64_t pacing_period_usec = 100000;

bool is_limited(const test *t)
{
    return t->settings->bytes != 0 || t->settings->blocks != 0;
}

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

// A receiving TCP socket wakes its reader only once a mark's worth of
// data is queued (SO_RCVLOWAT) or the stream ended, so that each wake-up
// reads a large chunk, not the one burst of segments that has just
// arrived: about half the wake-ups and system calls per byte. Unpaced, the
// mark is at least 64 KiB whatever the block size, since blocks count by
// bytes and small ones would otherwise cost a wake-up each; a paced stream
// keeps it at one block, so that its intervals see its blocks as they
// come. The mark stays well inside what the receive buffer holds (-w, or
// 128 KiB, which every autotuned buffer reaches), so that a long block or
// a small buffer cannot stall the stream on a kernel that does not cap it
// itself. What lies below the mark at the end is taken by the drain or the
// blocking reads after the test, which lower it first; a sender ends its
// data at a limit. With several streams in one loop a wake-up for one
// stream no longer takes the others' data along: only a stream that its
// own thread waits for, or the only one, gets the mark. The mark is a
// floor: a fast stream's worker raises it with the rate (adapt_recv_mark).
void raise_recv_mark(stream *sp)
{
    constexpr int min_unpaced_mark = 64 * 1024;
    constexpr int max_mark = 128 * 1024;
    const settings &s = *sp->settings;
    const int block = s.rate == 0 ? std::max(s.blksize, min_unpaced_mark) : s.blksize;
    const int mark = std::max(1, std::min({block, max_mark,
                                            s.window > 0 ? s.window / 2 : max_mark}));
    if (setsockopt(sp->socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0) {
        sp->recv_mark_raised = true;
        sp->recv_mark = mark;
        sp->recv_mark_floor = mark;
        sp->mark_since_usec = 0;
    }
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
// A block admitted counts in full before its first byte has gone: another
// stream's worker may look at the limit in between.
int pending(const stream *sp)
{
    if (!sp->block_open || sp->file_ended)
        return 0;
    if (sp->diskfile_fd >= 0)
        return sp->send_len ? sp->send_len : sp->block_len;
    return sp->send_len;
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
    sp->block_open = true;
    return true;
}

// Takes r bytes sent into the block under way; true when that completed
// it. A -F stream's own send keeps its piece of the file.
bool block_completed(stream *sp, int r)
{
    if (r <= 0)
        return false;
    if (sp->diskfile_fd >= 0) {
        if (sp->send_len != 0)
            return false;
        sp->block_open = false;
        return true;
    }
    sp->send_offset += r;
    sp->send_len -= r;
    if (sp->send_len > 0)
        return false;
    sp->send_offset = 0;
    sp->send_len = sp->block_len;
    sp->block_open = false;
    return true;
}

// A receiver takes r bytes: a datagram is a block, a TCP stream's bytes
// make whole blocks of -l bytes.
void count_received(test *t, stream *sp, int r)
{
    if (r <= 0)
        return;
    t->total_bytes += static_cast<uint64_t>(r);
    sp->mark_bytes += static_cast<uint64_t>(r);
    if (!is_tcp(t)) {
        ++t->total_blocks;
        return;
    }
    const int blksize = std::max(1, t->settings->blksize);
    sp->recv_block_fill += r % blksize;
    t->total_blocks += static_cast<uint64_t>(r / blksize + sp->recv_block_fill / blksize);
    sp->recv_block_fill %= blksize;
}

// Near a byte or block limit the rest may be less than the receive mark:
// it would sit in the socket, below the mark, for ever.
void lower_mark_near_limit(test *t, stream *sp)
{
    if (!sp->recv_mark_raised)
        return;
    const settings &s = *t->settings;
    const uint64_t blksize = static_cast<uint64_t>(std::max(1, s.blksize));
    uint64_t left = UINT64_MAX;
    if (s.bytes)
        left = s.bytes > t->total_bytes ? s.bytes - t->total_bytes : 0;
    if (s.blocks) {
        const uint64_t blocks = s.blocks > t->total_blocks ? s.blocks - t->total_blocks : 0;
        left = std::min(left, blocks * blksize);
    }
    const uint64_t chunk = std::max<uint64_t>(blksize, static_cast<uint64_t>(sp->recv_mark));
    if (left < static_cast<uint64_t>(t->num_streams + 1) * chunk)
        lower_recv_mark(sp);
}

// A TCP sender whose limit has been reached ends the data of a stream that
// has no block under way: the receiver sees the end at once, whatever its
// receive mark, and a finished stream no longer wakes the loop. Under the
// limit lock when the test has a limit.
void end_at_limit(test *t, stream *sp)
{
    if (!is_tcp(t) || sp->data_ended || pending(sp) || sp->socket < 0)
        return;
    sp->data_ended = true;
    select_set_remove(sp->socket, &t->write_set);
    shutdown(sp->socket, SHUT_WR);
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

int sends_per_call(const test *t)
{
    const settings &s = *t->settings;
    // A negative burst sends nothing; it only runs the pacing check.
    return s.burst > 0 ? s.burst : s.burst < 0 ? 0 : s.rate != 0 ? 1 : t->sends_per_pass;
}

send_outcome send_step(test *t, stream *sp, int *bytes)
{
    const bool limited = is_limited(t);
    *bytes = 0;
    // Every stream's blocks under way count against a limit, so their
    // progress and the totals change together, under the limit lock. A -F
    // stream reads its piece of the file inside its send: with a limit,
    // its whole send is under the lock.
    struct limit_hold {
        plain_mutex *lock = nullptr;
        void take(plain_mutex &m) { (lock = &m)->lock(); }
        void drop() { lock->unlock(); lock = nullptr; }
        ~limit_hold() { if (lock) lock->unlock(); }
    } limit;
    if (limited) {
        limit.take(t->limit_lock);
        if (!may_start_block(t, sp))
            return send_outcome::at_limit;
        if (sp->diskfile_fd < 0)
            limit.drop();
    }
    int r;
    {
        step_hold counters(sp);
        r = sp->send(sp);
    }
    if (r == IO_SOFT_FAILURE)
        return send_outcome::soft_failure;
    if (r < 0)
        return send_outcome::failed;
    if (limited && !limit.lock)
        limit.take(t->limit_lock);
    t->total_bytes += static_cast<uint64_t>(r);
    if (block_completed(sp, r))
        ++t->total_blocks;
    *bytes = r;
    return r > 0 ? send_outcome::sent : send_outcome::would_block;
}

send_outcome send_batch_step(test *t, stream *sp, int count, int *bytes)
{
    *bytes = 0;
    int r, datagrams;
    {
        step_hold counters(sp);
        r = udp_send_batch(sp, count, &datagrams);
    }
    if (r == IO_SOFT_FAILURE)
        return send_outcome::soft_failure;
    if (r < 0)
        return send_outcome::failed;
    t->total_bytes += static_cast<uint64_t>(r);
    t->total_blocks += static_cast<uint64_t>(datagrams);
    *bytes = r;
    return r > 0 ? send_outcome::sent : send_outcome::would_block;
}

int recv_batch_step(test *t, stream *sp, char *space, int count, int reads)
{
    for (int i = 0; i < reads; ++i) {
        int r, datagrams;
        {
            step_hold counters(sp);
            r = udp_recv_batch(sp, space, count, &datagrams);
        }
        if (r < 0)
            return r;
        t->total_bytes += static_cast<uint64_t>(r);
        t->total_blocks += static_cast<uint64_t>(datagrams);
        if (datagrams < count)
            break;
    }
    return 0;
}

bool batches_datagrams(const test *t, const stream *sp)
{
    return is_udp(t) && sp->diskfile_fd < 0 && !is_limited(t) &&
           t->settings->blksize >= datagram_header_room(t) && datagram_header_room(t) > 0;
}

bool limit_reached(test *t)
{
    if (!is_limited(t))
        return false;
    std::lock_guard<plain_mutex> limit(t->limit_lock);
    return has_limit(t);
}

void end_stream_at_limit(test *t, stream *sp)
{
    std::lock_guard<plain_mutex> limit(t->limit_lock);
    if (has_limit(t))
        end_at_limit(t, sp);
}

int send_data(test *t, fd_set *write_set)
{
    const settings &s = *t->settings;
    const bool paced = s.rate != 0 && s.burst == 0;
    const int passes = sends_per_call(t);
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
            int r;
            const send_outcome o = send_step(t, sp, &r);
            if (o == send_outcome::at_limit)
                continue;
            if (o == send_outcome::soft_failure)
                break;
            if (o == send_outcome::failed) {
                last_error = ERR_STREAM_WRITE;
                return IO_HARD_FAILURE;
            }
            if (paced && !t->done)
                check_pacing(sp, &now);
            if (r > 0)
                sent = true;
        }
        if (!sent || limit_reached(t))
            break;
    }
    if (limit_reached(t))
        for (stream *sp = t->streams; sp; sp = sp->next)
            end_stream_at_limit(t, sp);

    if (s.burst != 0) {
        gettimeofday(&now, nullptr);
        for (stream *sp = t->streams; sp && !t->done; sp = sp->next)
            check_pacing(sp, &now);
    }
    if (write_set)
        remove_stream_sockets(t, write_set);
    return 0;
}

int recv_step(test *t, stream *sp, int reads)
{
    const bool tcp = is_tcp(t);
    for (int i = 0; i < reads; ++i) {
        int r;
        {
            step_hold counters(sp);
            r = sp->recv(sp);
        }
        if (r < 0)
            return r;
        // Only the read the wait promised counts when it finds nothing; a
        // later one that finds the socket drained is no end.
        if (r == 0 && i > 0)
            break;
        // TCP: the peer ended its data. The socket stays readable, so it
        // leaves the set instead of waking the loop for ever.
        if (r == 0 && tcp) {
            sp->peer_ended = true;
            select_set_remove(sp->socket, &t->read_set);
        }
        count_received(t, sp, r);
        // A datagram shorter than a block ends the pass. A TCP read takes
        // what was queued: more may have come meanwhile, so the stream is
        // read on until a read finds it empty, as long as the data flows.
        if (!tcp && r < sp->settings->blksize)
            break;
    }
    lower_mark_near_limit(t, sp);
    return 0;
}

// Above a gigabit a wake-up per 128 KiB is thousands a second, and each
// costs the CPU that queues the data (the sender's on loopback and on a
// veth pair) more than the bytes: the mark follows the rate, to what
// arrives in about a millisecond, up to 512 KiB, eight blocks and half of
// a -w window (measured: loopback 1.35x, veth 1.15x the throughput of the
// 128 KiB mark at 128 KiB blocks; at 16 KiB blocks a 512 KiB mark was 0.90
// of a 128 KiB one across the NAPI pair and 0.94 on loopback, at 64 KiB
// blocks even with it). A stream at or below the floor's rate
// keeps the floor, so that its intervals see its data as before. The
// kernel caps the mark at half of what the receive buffer may grow to and
// grows the buffer to hold it.
void adapt_recv_mark(stream *sp)
{
    constexpr int64_t span_usec = 10000;
    constexpr int64_t mark_usec = 1000;
    constexpr int max_fast_mark = 512 * 1024;
    constexpr int fast_mark_blocks = 8;
    const settings &s = *sp->settings;
    if (!sp->recv_mark_raised || s.rate != 0)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t now_usec = now.tv_sec * INT64_C(1000000) + now.tv_nsec / 1000;
    if (sp->mark_since_usec == 0) {
        sp->mark_since_usec = now_usec;
        sp->mark_bytes = 0;
        return;
    }
    const int64_t span = now_usec - sp->mark_since_usec;
    if (span < span_usec)
        return;
    const int64_t per_mark = static_cast<int64_t>(sp->mark_bytes) * mark_usec / span;
    const int64_t ceiling = std::max<int64_t>(
        sp->recv_mark_floor, std::min<int64_t>({max_fast_mark, int64_t{fast_mark_blocks} * s.blksize,
                                                s.window > 0 ? s.window / 2 : max_fast_mark}));
    const int mark = static_cast<int>(std::clamp<int64_t>(per_mark, sp->recv_mark_floor, ceiling));
    sp->mark_since_usec = now_usec;
    sp->mark_bytes = 0;
    // Changes of less than an eighth are not worth the call.
    if (std::abs(mark - sp->recv_mark) <= sp->recv_mark / 8)
        return;
    if (setsockopt(sp->socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
        sp->recv_mark = mark;
}

int64_t recv_mark_patience_usec(const stream *sp)
{
    constexpr int64_t patience_usec = 10000;
    return sp->recv_mark_raised && sp->recv_mark > sp->recv_mark_floor ? patience_usec : -1;
}

void settle_recv_mark(stream *sp)
{
    if (recv_mark_patience_usec(sp) < 0)
        return;
    if (setsockopt(sp->socket, SOL_SOCKET, SO_RCVLOWAT, &sp->recv_mark_floor,
                   sizeof sp->recv_mark_floor) == 0)
        sp->recv_mark = sp->recv_mark_floor;
    // The rate is measured afresh from here.
    sp->mark_since_usec = 0;
}

void prepare_recv(test *t, stream *sp, bool own_thread)
{
    // Waiting alone, each stream gains from the mark; one loop that waits
    // for several would wake more often per byte, not less.
    if (is_tcp(t) && (own_thread || t->num_streams == 1) && !sp->recv_mark_raised &&
        !sp->peer_ended)
        raise_recv_mark(sp);
}

int receive_reads(const test *t)
{
    // While a TCP test runs its data sockets are non-blocking: a read that
    // filled a whole block may leave more behind, and taking up to
    // sends_per_pass blocks per wake-up, as the sending pass does, spares a
    // wait per block. UDP reads never wait, so a receiver keeps up with a
    // fast sender the same way. Blocking TCP sockets (after the end) get
    // one read, which the wait has promised will not block.
    const int id = t->protocol ? t->protocol->id : 0;
    const bool running_tcp = id == PROTO_TCP && t->state == CTRL_TEST_RUNNING;
    return id == PROTO_UDP || running_tcp ? std::max(1, t->sends_per_pass) : 1;
}

int recv_data(test *t, fd_set *read_set)
{
    const int reads = receive_reads(t);
    const bool running_tcp = is_tcp(t) && t->state == CTRL_TEST_RUNNING;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        if (speedtest_download_hook(t, sp) == 1)
            continue;
        if (sp->socket < 0 || sp->socket >= FD_SETSIZE || !FD_ISSET(sp->socket, read_set))
            continue;
        if (running_tcp)
            prepare_recv(t, sp, false);
        if (recv_step(t, sp, reads) < 0) {
            last_error = ERR_STREAM_READ;
            return IO_HARD_FAILURE;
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
            count_received(t, sp, r);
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
                count_received(t, sp, r);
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

bool pacing_verdict(stream *sp, const timeval *now, int64_t *due_usec)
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
    *due_usec = pacing_period_usec;
    if (rate < t->settings->rate) {
        if (is_udp(t) && !sp->file_ended)
            cap_udp_arrears(sp, seconds, bits);
        return true;
    }
    // Wake up when the next block is due, not at the next period: a stream
    // held back for a whole period would then send it all at once, more
    // than a receiving socket holds.
    const double due = bits / static_cast<double>(t->settings->rate) - seconds;
    const double usec = std::ceil(due * 1e6);
    *due_usec = usec < 1 ? 1 : usec > pacing_period_usec ? pacing_period_usec
                                                          : static_cast<int64_t>(usec);
    return false;
}

void check_pacing(stream *sp, const timeval *now)
{
    test *t = sp->test;
    int64_t due_usec;
    const bool below = pacing_verdict(sp, now, &due_usec);
    if (sp->file_ended)
        return;
    if (below) {
        sp->may_send = 1;
        test_select_add(t, sp->socket, &t->write_set);
        if (sp->pacing_timer)
            sp->pacing_timer->interval_usec = pacing_period_usec;
        return;
    }
    sp->may_send = 0;
    select_set_remove(sp->socket, &t->write_set);
    if (sp->pacing_timer) {
        sp->pacing_timer->interval_usec = due_usec;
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
