/* SPDX-License-Identifier: MIT */
// What the client and server drivers share: the start of a run, the wait
// of their loop and the closing of the data connections.
#pragma once

#include <sys/select.h>

#include "net/deadline_io.h"

struct test;

// The version and the host line: into the JSON report's "start", or with
// -V onto the output.
void print_start(test *t);

// One wait of a driver's loop: select on the given copies of the test's
// sets until one is ready, the next timer is due or the deadline (when
// given) passes, with the stop signals let in. *timers_due tells whether a
// timer was due already when the wait began. The number of descriptors
// ready: 0 at the time-out, and after another signal with both sets
// cleared; -1 with ERR_SELECT.
int wait_turn(test *t, fd_set *read_copy, fd_set *write_copy, const io_deadline *by,
              bool *timers_due);

// Closes every stream socket and takes it out of the test's sets. The
// streams stay, with their numbers, for the summary.
void close_stream_sockets(test *t);
