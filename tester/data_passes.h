/* SPDX-License-Identifier: MIT */
// The data passes of a test: one sending or receiving pass over all its
// streams through their protocol (or the platform's offload), the reads at
// the end of the data phase, and send-rate control.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/time.h>

struct stream;
struct test;

// One sending call over all streams / one receiving pass. 0, or a negative
// value with last_error set. The caller's set copy loses every stream
// socket that was served.
int send_data(test *t, fd_set *write_set);
int recv_data(test *t, fd_set *read_set);
// One stream's steps of those passes, for the loop's passes and for the
// stream's own data worker (workers.h). Thread-safe between streams: a
// stream's counts change under its counters_lock, the totals and blocks
// under way of a limited test under the test's limit_lock.
enum class send_outcome {
    sent,          // bytes went out
    would_block,   // nothing went: the socket is full
    soft_failure,  // nothing went, for a moment (ENOBUFS and the like)
    at_limit,      // the limit leaves this stream no new block
    failed,        // a hard failure; errno tells
};
send_outcome send_step(test *t, stream *sp, int *bytes);
// Whole datagrams in one system call, for an unlimited UDP stream without
// a file (batches_datagrams): a send of up to count, a receive of up to
// reads batches of count into space (count blocks).
bool batches_datagrams(const test *t, const stream *sp);
send_outcome send_batch_step(test *t, stream *sp, int count, int *bytes);
int recv_batch_step(test *t, stream *sp, char *space, int count, int reads);
// Sends per sending call of a stream: the burst, one when paced, or
// sends_per_pass.
int sends_per_call(const test *t);
// The byte or block limit has been moved (false without one).
bool limit_reached(test *t);
// Ends a TCP stream's data once the limit is reached and it has no block
// under way.
void end_stream_at_limit(test *t, stream *sp);
// Up to reads receives on a stream its wait found readable; 0, or a
// negative value (a hard failure, errno tells). A TCP stream whose peer
// ended its data is marked peer_ended.
int recv_step(test *t, stream *sp, int reads);
// Reads per receiving wake-up.
int receive_reads(const test *t);
// Before a running TCP stream's first receive: the receive mark, for a
// stream that its own thread waits for, or the only one.
void prepare_recv(test *t, stream *sp, bool own_thread);
// A running TCP stream's receive mark, after a receive: follows the rate of
// the last few milliseconds, from the mark prepare_recv raised up.
void adapt_recv_mark(stream *sp);
// How long a receiver waits for a mark raised above its floor (negative:
// no limit) before settle_recv_mark takes it back down: a stream that has
// slowed down would otherwise leave its data in the socket, out of its
// intervals, until a fast stream's mark has arrived.
int64_t recv_mark_patience_usec(const stream *sp);
void settle_recv_mark(stream *sp);

// A UDP receiver at the end of a test: takes what is already queued.
void drain_datagrams(test *t);
// A receiver at the end of a test, before its last sample: takes what the
// sender sent. UDP: what is queued. TCP: up to the end of each stream,
// while data keeps coming, for at most TAKE_SENT_DATA_MS.
void take_sent_data(test *t);
inline constexpr int TAKE_SENT_DATA_MS = 10000;
// A TCP sender whose data phase is over: ends its streams' data, so the
// receiver can read up to the end.
void end_stream_data(test *t);
// Every TCP stream's peer has ended its data.
bool all_peers_ended(const test *t);

// Send-rate control of a test with a target rate: a 0.1 s timer per stream
// keeps the socket in the test's write set only while the stream's average
// since the start of the data phase is below the rate. 0, or -1 with
// ERR_INIT_TEST.
int start_pacing_timers(test *t);
void pacing_timer_fired(void *stream, const struct timeval *now);
void check_pacing(stream *sp, const struct timeval *now);
// The rate check alone: true when the stream is below its rate; otherwise
// due_usec says when its next block is due (at most the period).
bool pacing_verdict(stream *sp, const struct timeval *now, int64_t *due_usec);

// Sets every stream socket of the test to non-blocking (on) or blocking
// mode. 0, or -1 with ERR_NONBLOCKING.
int streams_set_nonblocking(test *t, bool on);
