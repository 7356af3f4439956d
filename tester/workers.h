/* SPDX-License-Identifier: MIT */
// The data phase's worker threads: one per stream, each moving its own
// stream's data, so that the streams of a test run on as many CPUs as the
// process may use. The driver's loop keeps the control connection, the
// timers, the interval samples and the reports; it learns of a worker's
// end, failure or limit through workers_event_fd.
#pragma once

struct test;

// Starts a worker for every stream of the running test; the stream
// sockets leave the loop's select sets while they run. 0, or -1 with
// ERR_INIT_TEST (no worker runs then).
int workers_start(test *t);
// Stops and joins every worker and gives the stream sockets back to the
// select sets that the test's direction needs; nothing of the streams is
// touched by another thread after it. Harmless when none run.
void workers_stop(test *t);
// Readable while a worker has news for the loop; -1 when none run.
int workers_event_fd(const test *t);
// After the event descriptor was readable, and on every turn of the loop:
// prints what the workers had to say and takes their news. 0, or -1 with
// last_error (ERR_STREAM_WRITE or ERR_STREAM_READ) and errno of the first
// worker that failed.
int workers_take_events(test *t);
