/* SPDX-License-Identifier: MIT */
// UDP data protocol: one connected datagram socket pair per stream.
#pragma once

struct stream;
struct test;

int udp_send(stream *sp);
int udp_recv(stream *sp);
int udp_accept(test *t);
int udp_listen(test *t);
int udp_connect(test *t);
int udp_init(test *t);
