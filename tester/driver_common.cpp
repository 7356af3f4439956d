// SPDX-License-Identifier: MIT
#include "driver_common.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "errors.h"
#include "host_info.h"
#include "net/net.h"
#include "output.h"
#include "stop_signals.h"
#include "stream.h"
#include "test.h"
#include "tester_limits.h"
#include "timer_list.h"
#include "workers.h"

namespace {

bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

void print_start(test *t)
{
    if (t->json_output) {
        cJSON_AddStringToObject(t->json_start, "version", TARVO_VERSION);
        cJSON_AddStringToObject(t->json_start, "system_info", system_info_string());
    } else if (t->verbose) {
        test_printf(t, "%s\n", TARVO_VERSION);
        // With a title this prints the title alone, so that the host line
        // starts with it twice.
        test_printf(t, "%s", "");
        test_printf(t, "%s\n", system_info_string());
        fflush(t->output);
    }
}

int wait_turn(test *t, fd_set *read_copy, fd_set *write_copy, const io_deadline *by,
              bool *timers_due)
{
    timeval now;
    gettimeofday(&now, nullptr);
    const timeval *next = timer_next_timeout(&now);
    *timers_due = next && next->tv_sec == 0 && next->tv_usec == 0;
    timespec timeout{};
    if (next)
        timeout = {next->tv_sec, static_cast<long>(next->tv_usec * 1000)};
    if (by) {
        const int left = deadline_left(*by);
        const timespec until{left / 1000, static_cast<long>(left % 1000) * 1000000};
        if (!next || earlier(until, timeout))
            timeout = until;
    }
    if (t->workers) {
        const bool timed = next || by;
        t->loop_due_usec.store(timed ? (now.tv_sec + timeout.tv_sec) * INT64_C(1000000) +
                                           now.tv_usec + timeout.tv_nsec / 1000
                                     : INT64_MAX,
                               std::memory_order_relaxed);
    }
    // Stop signals land only here and in take_pending_stop below.
    const int ready = pselect(t->max_fd + 1, read_copy, write_copy, nullptr,
                              next || by ? &timeout : nullptr, stops_allowed_mask());
    if (t->workers)
        t->loop_due_usec.store(INT64_MAX, std::memory_order_relaxed);
    if (ready < 0 && errno != EINTR)
        return fail(ERR_SELECT);
    if (ready > 0) {
        take_pending_stop();
        return ready;
    }
    if (ready < 0) {
        FD_ZERO(read_copy);
        FD_ZERO(write_copy);
    }
    return 0;
}

void close_stream_sockets(test *t)
{
    workers_stop(t);
    for (stream *sp = t->streams; sp; sp = sp->next) {
        select_set_remove(sp->socket, &t->read_set);
        select_set_remove(sp->socket, &t->write_set);
        close(sp->socket);
    }
}
