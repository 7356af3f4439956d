// SPDX-License-Identifier: MIT
#include "net/deadline_io.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/net.h"
#include "stop_signals.h"

namespace {

// Reads a clock that does not jump when the wall time is set, so a deadline stays put. Cut to
// whole milliseconds: 12 s and 345678901 ns give 12345.
int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd is ready for events, with the stop signals let in.
// False with errno at the deadline (ETIMEDOUT) or on a failed wait.
bool wait_ready(int fd, short events, const io_deadline &d)
{
    // The time left is worked out afresh on each round, so a signal that interrupts the wait
    // cannot stretch the deadline. A ppoll that runs out returns 0 and also comes back here, where
    // the zero left ends the loop.
    for (;;) {
        const int left = deadline_left(d);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd pfd{fd, events, 0};
        // Split into seconds and nanoseconds: 2500 ms left become 2 s and 500000000 ns.
        const timespec limit{left / 1000, static_cast<long>(left % 1000) * 1000000};
        // ppoll swaps in the signal mask for the wait alone and restores the old one before it
        // returns. A hang-up or socket error also counts as ready, so the caller's next transfer
        // call is the one that meets it.
        const int r = ppoll(&pfd, 1, &limit, stops_allowed_mask());
        if (r > 0) {
            take_pending_stop();
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
    }
}

double deadline_scale()
{
    // Worked out on the first call and kept, so later changes to the environment have no effect.
    static const double scale = [] {
        // strtod may set errno on a number out of range; callers of the deadline functions must
        // not see that.
        const int saved = errno;
        const char *text = getenv("TARVO3_DEADLINE_SCALE");
        char *end = nullptr;
        const double v = text ? strtod(text, &end) : 1.0;
        errno = saved;
        // The whole text has to be a number: "0.5" gives 0.5, while "2x", an empty text and "150"
        // fall back to 1.
        return text && end != text && *end == '\0' && v > 0 && v <= 100 ? v : 1.0;
    }();
    return scale;
}

} // namespace

int scaled_ms(int ms)
{
    if (ms <= 0)
        return ms;
    // Rounded up, so that a small wait does not shrink to none: 1 ms times 0.01 is 0.01 and
    // becomes 1. The limit is checked before the cast, as a double beyond int's range has no
    // defined conversion.
    const double scaled = std::ceil(ms * deadline_scale());
    return scaled >= INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

io_deadline deadline_in(int ms)
{
    return {monotonic_ms() + scaled_ms(ms)};
}

io_deadline deadline_in(int64_t fixed_ms, int ms)
{
    // With 10000 fixed, 5000 ms and a scale of 0.1 the deadline is 10500 ms away.
    return {monotonic_ms() + fixed_ms + scaled_ms(ms)};
}

int deadline_left(const io_deadline &d)
{
    const int64_t left = d.at_ms - monotonic_ms();
    // Clamped at both ends to fit an int; wait_ready takes 0 as expired.
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int read_by(int fd, void *buf, int count, const io_deadline &d)
{
    if (count < 0) {
        errno = EINVAL;
        return IO_HARD_FAILURE;
    }
    // The waits on the way (EAGAIN, ENOTSOCK) are no failure: a transfer
    // that completes leaves errno as it found it.
    const int entry_errno = errno;
    char *p = static_cast<char *>(buf);
    int done = 0;
    // Taken for a socket until recv says ENOTSOCK. Such a descriptor has no per-call MSG_DONTWAIT,
    // so from then on the wait comes before the read, which could otherwise block past the
    // deadline.
    bool socket = true;
    while (done < count) {
        const size_t want = static_cast<size_t>(count - done);
        // A socket is tried before any wait, so data already queued is taken without looking at
        // the clock.
        ssize_t r = socket ? recv(fd, p + done, want, MSG_DONTWAIT) : -1;
        if (r < 0 && socket && errno == ENOTSOCK)
            socket = false;
        if (!socket) {
            if (!wait_ready(fd, POLLIN, d))
                return IO_HARD_FAILURE;
            r = read(fd, p + done, want);
        }
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        // End of file gives the bytes read so far, possibly 0; the cleared errno sets it apart
        // from a failure.
        if (r == 0) {
            errno = 0;  // the peer closed: no system error to tell of
            return done;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IO_HARD_FAILURE;
        // A deadline that passes part way gives IO_HARD_FAILURE, not the count so far, so the
        // caller cannot resume the transfer.
        if (!wait_ready(fd, POLLIN, d))
            return IO_HARD_FAILURE;
    }
    errno = entry_errno;
    return done;
}

int write_by(int fd, const void *buf, int count, const io_deadline &d)
{
    if (count < 0) {
        errno = EINVAL;
        return IO_HARD_FAILURE;
    }
    const int entry_errno = errno;
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    bool socket = true;
    while (done < count) {
        const size_t want = static_cast<size_t>(count - done);
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
        // process.
        ssize_t r = socket ? send(fd, p + done, want, MSG_DONTWAIT | MSG_NOSIGNAL) : -1;
        if (r < 0 && socket && errno == ENOTSOCK)
            socket = false;
        if (!socket) {
            if (!wait_ready(fd, POLLOUT, d))
                return IO_HARD_FAILURE;
            r = write(fd, p + done, want);
        }
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // A full socket buffer and a kernel short of buffers are both waited out; other errors end
        // the transfer.
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
            return IO_HARD_FAILURE;
        if (!wait_ready(fd, POLLOUT, d))
            return IO_HARD_FAILURE;
    }
    errno = entry_errno;
    return done;
}
