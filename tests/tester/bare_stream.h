/* SPDX-License-Identifier: MIT */
// A stream without a socket, buffer or file for tests of the figures and
// reports: labelled with descriptor number fd, its data phase started at
// second 1000, appended to the test's list, freed with the test.
#pragma once

#include "stream.h"
#include "test.h"

inline stream *append_bare_stream(test *t, int fd)
{
    stream *sp = new stream{};
    sp->test = t;
    sp->socket = fd;
    sp->settings = t->settings;
    sp->buffer_fd = -1;
    sp->diskfile_fd = -1;
    sp->result = new stream_result{};
    sp->result->start_time = {1000, 0};
    stream **tail = &t->streams;
    while (*tail)
        tail = &(*tail)->next;
    *tail = sp;
    return sp;
}
