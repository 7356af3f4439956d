// SPDX-License-Identifier: MIT
// The client driver: one test, from the control connection to the final
// report, in a single select loop.
#include "client.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "driver_common.h"
#include "errors.h"
#include "host_info.h"
#include "json_report.h"
#include "net/net.h"
#include "protocol.h"
#include "report.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "data_passes.h"
#include "timer_list.h"
#include "workers.h"

namespace {

int client_connect(test *t)
{
    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);
    generate_cookie(t->cookie);
    if (t->control_socket < 0) {
        // --cport is for the data connections; this one takes any port.
        t->control_socket = open_client_socket(t->settings->domain, SOCK_STREAM,
                                               text_or_null(t->bind_host), 0,
                                               text_or_null(t->server_host),
                                               t->server_port);
        if (t->control_socket < 0)
            return fail(ERR_CONNECT);
        // A server whose host vanished must not keep a receiving client.
        (void)ctrl_watch_peer(t->control_socket);
    }
    if (write_by(t->control_socket, t->cookie, COOKIE_SIZE, deadline_in(CTRL_EXCHANGE_MS)) !=
        COOKIE_SIZE)
        return fail(ERR_SEND_COOKIE);
    return test_select_add(t, t->control_socket, &t->read_set);
}

int client_open_streams(test *t)
{
    const int first_port = t->cport;
    for (int i = 0; i < t->num_streams; ++i) {
        t->cport = first_port ? first_port + i : 0;
        const int s = t->protocol->connect(t);
        if (s < 0) {
            t->cport = first_port;
            return -1;
        }
        if (test_select_add(t, s, t->sender ? &t->write_set : &t->read_set) < 0) {
            close(s);
            t->cport = first_port;
            return -1;
        }
        stream *sp = stream_new(t, s);
        if (!sp) {
            select_set_remove(s, &t->read_set);
            select_set_remove(s, &t->write_set);
            close(s);
            t->cport = first_port;
            return -1;
        }
        if (t->on_new_stream)
            t->on_new_stream(sp);
    }
    t->cport = first_port;
    return 0;
}

int prepare_data_phase(test *t)
{
    if (init_test_run(t) < 0)
        return -1;
    t->end_timer = nullptr;
    if (start_test_timers(t) < 0)
        return -1;
    if (!t->reverse && start_pacing_timers(t) < 0)
        return -1;
    return 0;
}

// A UDP sender stops at its limit without a word: when its last datagrams
// are lost, a receiver counting towards the limit would wait for them for
// ever. A limited reverse UDP test ends instead once nothing arrived for a
// whole check period: four times the sender's spacing at its rate, and at
// least a second, so that a paced sender is never taken for a quiet one.
int64_t silence_period_usec(const test *t)
{
    constexpr int64_t min_usec = 1000000;
    const settings &s = *t->settings;
    if (s.rate == 0)
        return min_usec;
    const double spacing = static_cast<double>(s.blksize) * 8 * std::max(1, s.burst) /
                           static_cast<double>(s.rate);
    const double period = std::min(4 * spacing * 1e6, 3600e6);
    return std::max(min_usec, static_cast<int64_t>(period));
}

void silence_check(void *client_data, const timeval *)
{
    test *t = static_cast<test *>(client_data);
    if (t->total_bytes != t->silence_bytes) {
        t->silence_bytes = t->total_bytes;
        return;
    }
    timer_cancel(t->silence_timer);
    t->silence_timer = nullptr;
    t->done = 1;
}

int start_silence_check(test *t)
{
    const settings &s = *t->settings;
    if (!t->reverse || !is_udp(t) || (s.bytes == 0 && s.blocks == 0) || t->silence_timer)
        return 0;
    // The download offload may take the data into the platform's library:
    // the counts here then say nothing of the sender.
    if (t->speedtest_down)
        return 0;
    t->silence_bytes = t->total_bytes;
    t->silence_timer = timer_add(nullptr, silence_check, t, silence_period_usec(t), 1);
    return t->silence_timer ? 0 : fail(ERR_INIT_TEST);
}

int client_finish(test *t)
{
    close_stream_sockets(t);
    if (t->reporter_callback)
        t->reporter_callback(t);
    return send_state(t, CTRL_ALL_DONE);
}

int client_handle_message(test *t)
{
    int8_t state;
    const ssize_t n = read(t->control_socket, &state, 1);
    if (n == 0)
        return fail(ERR_CTRL_CLOSED);
    if (n < 0)
        return fail(ERR_RECV_MESSAGE);
    t->state = state;

    switch (state) {
    case CTRL_SEND_PARAMETERS:
        if (exchange_parameters(t) < 0)
            return -1;
        if (t->on_connect)
            t->on_connect(t);
        return 0;
    case CTRL_OPEN_STREAMS:
        return client_open_streams(t);
    case CTRL_BEGIN_TEST:
        return prepare_data_phase(t);
    case CTRL_TEST_RUNNING:
        return start_silence_check(t);
    case CTRL_SWAP_RESULTS:
        if (!t->sender)
            take_sent_data(t);
        return exchange_results(t);
    case CTRL_SHOW_RESULTS:
        if (t->on_test_finish)
            t->on_test_finish(t);
        client_finish(t);
        return 0;
    case CTRL_SERVER_STOPPED:
        workers_stop(t);
        last_error = ERR_SERVER_TERMINATED;
        // The interval under way ends now, as on the server's side.
        measure_cpu_util(t->cpu_util);
        if (t->stats_callback && !t->done && t->streams)
            t->stats_callback(t);
        t->done = 1;
        t->state = CTRL_SHOW_RESULTS;
        if (t->reporter_callback)
            t->reporter_callback(t);
        t->state = CTRL_SERVER_STOPPED;
        return -1;
    case CTRL_REFUSED_BUSY:
        return fail(ERR_SERVER_BUSY);
    case CTRL_SERVER_FAILURE:
        return receive_server_failure(t);
    default:
        return fail(ERR_UNKNOWN_MESSAGE);
    }
}

// A stopped server resets the data connections right after it sends its
// state: that message, when it is there, decides how the test goes on.
int data_failure(test *t)
{
    const int saved = last_error;
    const int saved_errno = errno;
    pollfd pfd{t->control_socket, POLLIN, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLIN | POLLHUP)))
        return client_handle_message(t);
    last_error = saved;
    errno = saved_errno;
    return -1;
}

// A UDP sender stops at its limit, so a receiver that lost datagrams never
// counts up to it: the highest numbers seen tell that everything was sent.
bool udp_sender_reached_limit(const test *t)
{
    const settings &s = *t->settings;
    if (!t->reverse || !is_udp(t) || (s.bytes == 0 && s.blocks == 0) || s.blksize <= 0)
        return false;
    uint64_t sent = 0;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        loop_hold counters(sp);
        sent += static_cast<uint32_t>(sp->packet_count);
    }
    const uint64_t blksize = static_cast<uint64_t>(s.blksize);
    const uint64_t limit = s.blocks != 0 ? s.blocks : s.bytes / blksize + (s.bytes % blksize != 0);
    return sent >= limit;
}

bool end_reached(const test *t)
{
    const settings &s = *t->settings;
    // done: the end timer, or the end of every -F file.
    return t->done || (t->reverse && all_peers_ended(t)) ||
           (s.bytes != 0 && t->total_bytes >= s.bytes) ||
           (s.blocks != 0 && t->total_blocks >= s.blocks) || udp_sender_reached_limit(t);
}

int end_data_phase(test *t)
{
    workers_stop(t);
    if (!is_udp(t) && streams_set_nonblocking(t, false) < 0)
        return -1;
    t->done = 1;
    // Nothing more is sent: a writable socket must not keep waking select.
    if (!t->reverse)
        for (stream *sp = t->streams; sp; sp = sp->next)
            select_set_remove(sp->socket, &t->write_set);
    measure_cpu_util(t->cpu_util);
    if (t->stats_callback)
        t->stats_callback(t);
    // The server reads up to the end of the data before its last sample.
    if (!t->reverse)
        end_stream_data(t);
    return send_state(t, CTRL_TEST_FINISHED);
}

// One turn of the running state: the workers' news, the timers, the end.
int running_pass(test *t, bool *first_pass)
{
    // The streams' data moves in their workers; this loop keeps the
    // control connection, the timers and the end.
    if (*first_pass) {
        if (!is_udp(t) && streams_set_nonblocking(t, true) < 0)
            return -1;
        if (workers_start(t) < 0)
            return -1;
    }
    if (workers_take_events(t) < 0)
        return data_failure(t);
    timeval now;
    gettimeofday(&now, nullptr);
    timer_run_due(&now);
    *first_pass = false;
    if (t->omitting)
        return 0;
    if (end_reached(t))
        return end_data_phase(t);
    return 0;
}

// How long the server may take for its next state byte once the client
// is in state, in milliseconds; 0 while the client itself decides (the
// test runs). The same deadlines as the server's for each exchange: the
// set-up takes a second per stream more, and the answer to the end of the
// test comes after the server has read what was still on the way.
int answer_ms(const test *t, int8_t state)
{
    switch (state) {
    case CTRL_TEST_RUNNING:
        return 0;
    case CTRL_OPEN_STREAMS:
        return CTRL_EXCHANGE_MS + 1000 * t->num_streams;
    case CTRL_TEST_FINISHED:
        return CTRL_EXCHANGE_MS + TAKE_SENT_DATA_MS;
    default:
        return CTRL_EXCHANGE_MS;
    }
}

// The deadline of the server's next state byte, restarted whenever the
// client's state changes.
struct answer_deadline {
    int8_t state = CTRL_NONE;
    int ms = 0;
    io_deadline due{};

    const io_deadline *follow(const test *t)
    {
        if (t->state != state || ms == 0) {
            state = t->state;
            ms = answer_ms(t, state);
            due = deadline_in(ms);
        }
        return ms ? &due : nullptr;
    }
    bool passed() const { return ms && deadline_left(due) == 0; }
};

} // namespace

namespace {

// No data worker outlives the test's loop, whichever way it ends.
struct workers_guard {
    test *t;
    ~workers_guard() { workers_stop(t); }
};

} // namespace

int client_run(test *t)
{
    workers_guard guard{t};
    if (t->affinity != -1 && pin_to_cpu(t, t->affinity) < 0)
        return -1;
    if (t->json_output && json_report_begin(t) < 0)
        return -1;
    print_start(t);
    if (client_connect(t) < 0)
        return -1;
    measure_cpu_util(nullptr);

    bool first_pass = true;
    answer_deadline answer;
    while (t->state != CTRL_ALL_DONE) {
        fd_set read_copy = t->read_set;
        fd_set write_copy = t->write_set;
        // Until the test runs nothing is sent: the writable data sockets
        // would only spin this loop while the server starts the test.
        if (t->state != CTRL_TEST_RUNNING)
            FD_ZERO(&write_copy);
        // Data that arrives before the test runs waits in its socket; only
        // a reverse test that has finished still reads it.
        if (t->state != CTRL_TEST_RUNNING && t->state != CTRL_TEST_FINISHED) {
            FD_ZERO(&read_copy);
            FD_SET(t->control_socket, &read_copy);
        }
        const io_deadline *by = answer.follow(t);
        if (answer.passed()) {
            last_error = ERR_RECV_MESSAGE;
            errno = ETIMEDOUT;
            return -1;
        }
        bool timers_due;
        const int ready = wait_turn(t, &read_copy, &write_copy, by, &timers_due);
        if (ready < 0)
            return -1;
        if (ready > 0 && FD_ISSET(t->control_socket, &read_copy)) {
            if (client_handle_message(t) < 0)
                return -1;
            FD_CLR(t->control_socket, &read_copy);
        }
        if (t->state == CTRL_TEST_RUNNING) {
            if (running_pass(t, &first_pass) < 0)
                return -1;
        } else if (t->state == CTRL_TEST_FINISHED && t->reverse) {
            // The server keeps sending until it has seen the end.
            if (recv_data(t, &read_copy) < 0)
                return data_failure(t);
        }
    }

    if (t->json_output) {
        if (json_report_finish(t) < 0)
            return -1;
    } else {
        test_printf(t, "%s", "\n");
        test_printf(t, "%s", "tarvo Done.\n");
    }
    fflush(t->output);
    return 0;
}
