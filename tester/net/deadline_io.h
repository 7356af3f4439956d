/* SPDX-License-Identifier: MIT */
// Reads and writes bounded by a deadline for the whole transfer, not a
// time-out per call; the waits let the stop signals in.
#pragma once

#include <cstdint>

// A point on the monotonic clock, in milliseconds.
struct io_deadline {
    int64_t at_ms;
};
// The tester's waits on peers, ms from now, times the deadline scale.
io_deadline deadline_in(int ms);
// fixed_ms as they are (a test's own time), then ms times the scale.
io_deadline deadline_in(int64_t fixed_ms, int ms);
// ms times the deadline scale: TARVO3_DEADLINE_SCALE, a factor above 0
// and at most 100 read from the environment once, 1 when it is unset or
// not such a number. A knob for tests, which shorten the deadlines with
// it (docs/reliability.md); at least 1 ms for any ms above 0.
int scaled_ms(int ms);
// Milliseconds left, at least 0.
int deadline_left(const io_deadline &d);
// Reads count bytes by the deadline. count, or fewer at end of file;
// IO_HARD_FAILURE with errno (ETIMEDOUT once the deadline passed). A
// transfer that completes leaves errno as it was.
int read_by(int fd, void *buf, int count, const io_deadline &d);
// Writes count bytes by the deadline: count, or IO_HARD_FAILURE with errno.
int write_by(int fd, const void *buf, int count, const io_deadline &d);
