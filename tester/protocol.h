/* SPDX-License-Identifier: MIT */
// The operations table of a data protocol. The drivers reach TCP and UDP
// only through it; each test registers its own records (test_set_defaults).
#pragma once

struct stream;
struct test;

enum protocol_id : int {
    PROTO_TCP = 1,
    PROTO_UDP = 2,
    PROTO_SCTP = 12,  // known to the parameter exchange, never registered
};

struct protocol {
    int id;
    const char *name;
    int (*accept)(test *t);      // server: next stream's socket, or -1
    int (*listen)(test *t);      // server: the stream listener, or -1
    int (*connect)(test *t);     // client: one connected stream, or -1
    int (*send)(stream *sp);     // one block: bytes, or a negative code
    int (*recv)(stream *sp);
    int (*init)(test *t);        // start of the data phase; may be null
    protocol *next;
};
