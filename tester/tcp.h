/* SPDX-License-Identifier: MIT */
// TCP data protocol: one connection per stream, opened with the cookie.
#pragma once

struct stream;
struct test;

int tcp_send(stream *sp);
int tcp_recv(stream *sp);
int tcp_accept(test *t);
int tcp_listen(test *t);
int tcp_connect(test *t);
