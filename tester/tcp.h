/* SPDX-License-Identifier: MIT */
// TCP data protocol: one connection per stream, opened with the cookie.
#pragma once

struct stream;
struct test;

// A data connection's cookie follows its connect at once; the server waits
// for it in the middle of the stream set-up, so not for long.
inline constexpr int DATA_COOKIE_MS = 3000;

int tcp_send(stream *sp);
// What has arrived, up to the rest of the buffer's round (below): bytes, 0
// at the peer's end, IO_SOFT_FAILURE when nothing could be read now (a
// non-blocking socket was empty, a signal interrupted the wait), or
// IO_HARD_FAILURE. Counts nothing.
int tcp_read(stream *sp);
// Adds r bytes read by tcp_read to the stream's results.
void tcp_count_received(stream *sp, int r);
// tcp_read and tcp_count_received in one; 0 also when nothing could be read.
int tcp_recv(stream *sp);
int tcp_accept(test *t);
int tcp_listen(test *t);
int tcp_connect(test *t);
