/* SPDX-License-Identifier: MIT */
// The data passes of a test: one sending or receiving pass over all its
// streams through their protocol (or the platform's offload), the reads at
// the end of the data phase, and send-rate control.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

struct stream;
struct test;

// One sending call over all streams / one receiving pass. 0, or a negative
// value with last_error set. The caller's set copy loses every stream
// socket that was served.
int send_data(test *t, fd_set *write_set);
int recv_data(test *t, fd_set *read_set);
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

// Sets every stream socket of the test to non-blocking (on) or blocking
// mode. 0, or -1 with ERR_NONBLOCKING.
int streams_set_nonblocking(test *t, bool on);
