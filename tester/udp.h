/* SPDX-License-Identifier: MIT */
// UDP data protocol: one connected datagram socket pair per stream.
#pragma once

struct stream;
struct test;

int udp_send(stream *sp);
int udp_recv(stream *sp);

// Datagrams per batch call.
inline constexpr int udp_max_batch = 64;
// Up to count whole blocks in one system call, each numbered and stamped
// as udp_send does it: the bytes sent (*datagrams of them), or
// IO_SOFT_FAILURE / IO_HARD_FAILURE with none sent.
int udp_send_batch(stream *sp, int count, int *datagrams);
// Up to count datagrams in one system call into space (count blocks of
// blksize bytes), each counted as udp_recv does it: the bytes received
// (*datagrams of them), 0 when none were waiting, or IO_HARD_FAILURE.
int udp_recv_batch(stream *sp, char *space, int count, int *datagrams);
int udp_accept(test *t);
int udp_listen(test *t);
int udp_connect(test *t);
int udp_init(test *t);
