// SPDX-License-Identifier: MIT
// The server driver: one client's test in a single select loop. Clients
// that arrive while it runs are refused; one that vanishes ends the test.
#include "server.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "errors.h"
#include "host_info.h"
#include "json_report.h"
#include "net/net.h"
#include "protocol.h"
#include "report.h"
#include "run.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "timer_list.h"

namespace {

constexpr const char *version_text = "tarvo 3.1";
constexpr const char *dash_line = "-----------------------------------------------------------\n";

// The control connection is read with blocking reads; a client that stops
// sending in the middle of a message must not hold the server for ever.
// Honest clients answer at once, so a few seconds is ample.
constexpr int control_read_timeout_sec = 10;

// What one test's loop knows beyond the test record.
struct session {
    int accepted = 0;           // data connections so far
    bool data_closed = false;   // the stream sockets are closed already
};

int fail(int code)
{
    last_error = code;
    return -1;
}

bool is_tcp(const test *t)
{
    return t->protocol && t->protocol->id == PROTO_TCP;
}

void close_fd(test *t, int *fd)
{
    if (*fd < 0)
        return;
    select_set_remove(*fd, &t->read_set);
    select_set_remove(*fd, &t->write_set);
    close(*fd);
    *fd = -1;
}

// Closes every stream socket once; the numbers stay for the summary.
void close_data_sockets(test *t, session &s)
{
    if (s.data_closed)
        return;
    for (stream *sp = t->streams; sp; sp = sp->next) {
        select_set_remove(sp->socket, &t->read_set);
        select_set_remove(sp->socket, &t->write_set);
        close(sp->socket);
    }
    s.data_closed = true;
}

int server_listen(test *t)
{
    for (;;) {
        t->listen_socket = open_server_socket(t->settings->domain, SOCK_STREAM,
                                              text_or_null(t->bind_host), t->server_port);
        if (t->listen_socket >= 0)
            break;
        if (errno == EAFNOSUPPORT &&
            (t->settings->domain == AF_UNSPEC || t->settings->domain == AF_INET6)) {
            print_warning("this system does not seem to support IPv6 - trying IPv4");
            t->settings->domain = AF_INET;
            continue;
        }
        return fail(ERR_LISTEN);
    }
    if (!t->json_output) {
        test_printf(t, "%s", dash_line);
        test_printf(t, "Server listening on %d\n", t->server_port);
        test_printf(t, "%s", dash_line);
        fflush(t->output);  // whoever watches a log sees the server is up
    }
    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);
    if (test_select_add(t, t->listen_socket, &t->read_set) < 0) {
        close(t->listen_socket);
        t->listen_socket = -1;
        return fail(ERR_LISTEN);
    }
    return 0;
}

void server_close_test(test *t, session &s)
{
    if (t->stream_listen_socket == t->listen_socket)
        t->stream_listen_socket = -1;
    close_fd(t, &t->stream_listen_socket);
    close_fd(t, &t->control_socket);
    close_fd(t, &t->listen_socket);
    for (timer **tp : {&t->stats_timer, &t->reporter_timer, &t->omit_timer}) {
        if (*tp) {
            timer_cancel(*tp);
            *tp = nullptr;
        }
    }
    close_data_sockets(t, s);
}

int server_accept(test *t)
{
    sockaddr_storage addr;
    socklen_t len = sizeof addr;
    const int s = accept(t->listen_socket, reinterpret_cast<sockaddr *>(&addr), &len);
    if (s < 0)
        return fail(ERR_ACCEPT);

    if (t->control_socket >= 0) {
        const int8_t busy = CTRL_REFUSED_BUSY;
        const bool written = write_full(s, &busy, 1) == 1;
        close(s);
        return written ? 0 : fail(ERR_SEND_MESSAGE);
    }

    t->control_socket = s;
    set_control_no_delay(s);
    const timeval limit{control_read_timeout_sec, 0};
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0)
        return fail(ERR_ACCEPT);
    if (read_full(s, t->cookie, COOKIE_SIZE) != COOKIE_SIZE)
        return fail(ERR_RECV_COOKIE);
    t->cookie[COOKIE_SIZE - 1] = '\0';
    // This client's test starts here: idle time before it is no one's.
    measure_cpu_util(nullptr);
    if (test_select_add(t, s, &t->read_set) < 0)
        return -1;
    if (send_state(t, CTRL_SEND_PARAMETERS) < 0)
        return -1;
    if (exchange_parameters(t) < 0)
        return -1;
    if (t->server_affinity != -1 && pin_to_cpu(t, t->server_affinity) < 0)
        return -1;
    if (t->on_connect)
        t->on_connect(t);
    return 0;
}

int finish_test(test *t, session &s)
{
    if (!t->sender)
        take_sent_data(t);
    t->done = 1;
    measure_cpu_util(t->cpu_util);
    if (t->stats_callback)
        t->stats_callback(t);
    close_data_sockets(t, s);
    // The client's results come first; the summary printed after them
    // counts what the client's does (the datagrams lost after the last
    // one that arrived, the receiver's omit period) and still goes out
    // with this side's results.
    if (send_state(t, CTRL_SWAP_RESULTS) < 0)
        return -1;
    if (receive_results(t) < 0)
        return -1;
    t->state = CTRL_TEST_FINISHED;
    if (t->reporter_callback)
        t->reporter_callback(t);
    if (send_results(t) < 0)
        return -1;
    if (send_state(t, CTRL_SHOW_RESULTS) < 0)
        return -1;
    if (t->on_test_finish)
        t->on_test_finish(t);
    return 0;
}

int server_handle_message(test *t, session &s)
{
    int8_t state;
    const int n = read_full(t->control_socket, &state, 1);
    if (n < 0)
        return fail(ERR_RECV_MESSAGE);
    if (n == 0) {
        report_error(t, "%s", "the client has unexpectedly closed the connection");
        t->state = CTRL_ALL_DONE;
        last_error = ERR_CTRL_CLOSED;
        return 0;
    }
    t->state = state;

    switch (state) {
    case CTRL_BEGIN_TEST:
    case CTRL_ALL_DONE:
        return 0;
    case CTRL_TEST_FINISHED:
        // Once is all a test has: its data sockets are gone after it.
        if (s.data_closed)
            return fail(ERR_UNKNOWN_MESSAGE);
        return finish_test(t, s);
    case CTRL_CLIENT_STOPPED:
        last_error = ERR_CLIENT_TERMINATED;
        measure_cpu_util(t->cpu_util);
        t->state = CTRL_SHOW_RESULTS;
        if (t->reporter_callback)
            t->reporter_callback(t);
        t->state = CTRL_CLIENT_STOPPED;
        report_error(t, "%s", "the client has terminated");
        close_data_sockets(t, s);
        t->state = CTRL_ALL_DONE;
        return 0;
    default:
        return fail(ERR_UNKNOWN_MESSAGE);
    }
}

// A stopped client resets the data connections right after it sends its
// state: that message, when it is there, decides how the test ends.
int data_failure(test *t, session &s)
{
    const int saved = last_error;
    const int saved_errno = errno;
    pollfd pfd{t->control_socket, POLLIN, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLIN | POLLHUP)))
        return server_handle_message(t, s);
    last_error = saved;
    errno = saved_errno;
    return -1;
}

// The protocol's accept closes a connection with a wrong cookie but still
// returns its number.
bool still_open(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

int accept_stream(test *t, session &s)
{
    const int fd = t->protocol->accept(t);
    if (fd < 0)
        return -1;
    if (!still_open(fd))
        return 0;
    if (test_select_add(t, fd, t->sender ? &t->write_set : &t->read_set) < 0) {
        close(fd);
        return -1;
    }
    stream *sp = stream_new(t, fd);
    if (!sp) {
        int unused = fd;
        close_fd(t, &unused);
        return -1;
    }
    const bool udp_sender = t->sender && t->protocol->id == PROTO_UDP;
    if (!udp_sender && set_socket_nonblocking(fd, true) < 0)
        return fail(ERR_NONBLOCKING);
    ++s.accepted;
    if (t->on_new_stream)
        t->on_new_stream(sp);
    return 0;
}

// The listener that carried the data-socket options is replaced by a
// plain one, which only refuses further clients.
int replace_listener(test *t)
{
    if (is_tcp(t)) {
        const settings &st = *t->settings;
        if (t->no_delay || st.mss || st.window) {
            close_fd(t, &t->listen_socket);
            t->listen_socket = open_server_socket(st.domain, SOCK_STREAM,
                                                  text_or_null(t->bind_host),
                                                  t->server_port);
            if (t->listen_socket < 0 ||
                test_select_add(t, t->listen_socket, &t->read_set) < 0)
                return fail(ERR_LISTEN);
        }
    } else {
        close_fd(t, &t->stream_listen_socket);
    }
    t->stream_listen_socket = -1;
    return 0;
}

int start_test(test *t)
{
    if (replace_listener(t) < 0)
        return -1;
    if (send_state(t, CTRL_BEGIN_TEST) < 0)
        return -1;
    if (init_test_run(t) < 0)
        return -1;
    if (start_test_timers(t) < 0)
        return -1;
    if (t->reverse && start_pacing_timers(t) < 0)
        return -1;
    return send_state(t, CTRL_TEST_RUNNING);
}

void print_start(test *t)
{
    if (t->json_output) {
        cJSON_AddStringToObject(t->json_start, "version", version_text);
        cJSON_AddStringToObject(t->json_start, "system_info", system_info_string());
    } else if (t->verbose) {
        test_printf(t, "%s\n", version_text);
        test_printf(t, "%s\n", system_info_string());
        fflush(t->output);
    }
}

bool readable(int fd, const fd_set *set)
{
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set);
}

void clear(int fd, fd_set *set)
{
    select_set_remove(fd, set);
}

// One loop turn after select: the listener, the control connection, the
// stream setup and the data. 0, or -1 when the test failed.
int serve_turn(test *t, session &s, fd_set *read_copy, fd_set *write_copy)
{
    // While TCP streams are set up the control listener takes them too;
    // otherwise a client knocking then is answered at once (a pending
    // connection left alone keeps select from ever waiting).
    if (readable(t->listen_socket, read_copy) &&
        (t->state != CTRL_OPEN_STREAMS || t->listen_socket != t->stream_listen_socket)) {
        if (server_accept(t) < 0)
            return -1;
        clear(t->listen_socket, read_copy);
    }
    if (readable(t->control_socket, read_copy)) {
        if (server_handle_message(t, s) < 0)
            return -1;
        clear(t->control_socket, read_copy);
    }
    if (t->state == CTRL_OPEN_STREAMS) {
        if (readable(t->stream_listen_socket, read_copy)) {
            if (accept_stream(t, s) < 0)
                return -1;
            clear(t->stream_listen_socket, read_copy);
        }
        if (s.accepted == t->num_streams && start_test(t) < 0)
            return -1;
    }
    if (t->state == CTRL_TEST_RUNNING) {
        const int r = t->reverse ? send_data(t, write_copy) : recv_data(t, read_copy);
        if (r < 0)
            return data_failure(t, s);
    }
    return 0;
}

// Ends a failed test. A CPU the client asked for is given up here too, so
// that the next test does not inherit it.
int fail_test(test *t, session &s)
{
    const int saved = last_error;
    const int saved_errno = errno;
    server_close_test(t, s);
    if (t->server_affinity != -1)
        unpin_cpus();
    last_error = saved;
    errno = saved_errno;
    return -1;
}

} // namespace

int server_run(test *t)
{
    if (t->affinity != -1 && pin_to_cpu(t, t->affinity) < 0)
        return -2;
    if (t->json_output && json_report_begin(t) < 0)
        return -2;
    print_start(t);
    if (server_listen(t) < 0)
        return -2;

    t->state = CTRL_AWAITING_CLIENT;
    session s;

    for (;;) {
        fd_set read_copy = t->read_set;
        fd_set write_copy = t->write_set;
        timeval now;
        gettimeofday(&now, nullptr);
        timeval *next = timer_next_timeout(&now);
        timespec timeout{};
        const bool due_now = next && next->tv_sec == 0 && next->tv_usec == 0;
        if (next)
            timeout = {next->tv_sec, static_cast<long>(next->tv_usec * 1000)};
        // Stop signals land only here and in take_pending_stop below.
        const int ready = pselect(t->max_fd + 1, &read_copy, &write_copy, nullptr,
                                  next ? &timeout : nullptr, stops_allowed_mask());
        if (ready < 0 && errno != EINTR) {
            last_error = ERR_SELECT;
            return fail_test(t, s);
        }
        if (ready > 0)
            take_pending_stop();
        if (ready == 0 || (ready < 0 && due_now)) {
            gettimeofday(&now, nullptr);
            timer_run_due(&now);
        } else if (ready > 0) {
            if (serve_turn(t, s, &read_copy, &write_copy) < 0)
                return fail_test(t, s);
            if (due_now) {
                gettimeofday(&now, nullptr);
                timer_run_due(&now);
            }
        }

        if (t->state == CTRL_ALL_DONE) {
            server_close_test(t, s);
            if (t->json_output && json_report_finish(t) < 0)
                return -1;
            fflush(t->output);
            if (t->server_affinity != -1 && unpin_cpus() < 0)
                return -1;
            return 0;
        }
    }
}
