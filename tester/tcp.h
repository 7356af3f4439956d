/* SPDX-License-Identifier: MIT */
// TCP data protocol: one connection per stream, opened with the cookie.
#pragma once

struct stream;
struct test;

// A data connection's cookie follows its connect at once; the server waits
// for it in the middle of the stream set-up, so not for long.
inline constexpr int DATA_COOKIE_MS = 3000;

int tcp_send(stream *sp);
int tcp_recv(stream *sp);
int tcp_accept(test *t);
int tcp_listen(test *t);
int tcp_connect(test *t);
