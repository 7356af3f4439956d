// SPDX-License-Identifier: MIT
// The server driver: one client's test in a single select loop. Clients
// that arrive while it runs are refused; one that vanishes ends the test.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "driver.h"
#include "stops.h"
#include "errors.h"
#include "host_info.h"
#include "json_report.h"
#include "net/net.h"
#include "protocol.h"
#include "report.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "transfer.h"
#include "timer_list.h"
#include "workers.h"

namespace {

constexpr const char *dash_line = "-----------------------------------------------------------\n";

// What one test's loop knows beyond the test record.
struct session {
    int accepted = 0;           // data connections so far
    bool data_closed = false;   // the stream sockets are closed already
    // The listener was replaced by a plain one after the data connections.
    bool plain_listener = false;
    // The client's next step is due by then: the data connections, the end
    // of a timed test, the last state after the results.
    bool waiting = false;
    io_deadline due{};
};

// Room beyond the test's own time for the client's end of test.
constexpr int end_grace_ms = CTRL_EXCHANGE_MS;
// The data connections, each one round trip and a cookie.
constexpr int per_stream_setup_ms = 1000;

void expect_by(session &s, int ms)
{
    s.waiting = true;
    s.due = deadline_in(ms);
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
    close_stream_sockets(t);
    s.data_closed = true;
}

// Answers a client that cannot be served now and closes it. The byte goes
// only if there is room for it at once; a peer that has gone already or
// reads nothing changes nothing here.
void refuse_busy(int fd)
{
    const int8_t busy = CTRL_REFUSED_BUSY;
    (void)send(fd, &busy, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

// Refuses the clients waiting in a listener's backlog before it closes, so
// that they learn the server is busy instead of being reset.
void refuse_backlog(int listener)
{
    for (int n = 0; n < 64; ++n) {
        pollfd pfd{listener, POLLIN, 0};
        if (poll(&pfd, 1, 0) != 1)
            return;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0)
            return;
        refuse_busy(fd);
    }
}

bool is_listener(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

int server_listen(test *t)
{
    // One listener serves test after test: a client that comes between two
    // of them waits in its backlog instead of being reset. (A new record
    // holds descriptor 0, which is no listener of ours.)
    if (!is_listener(t->listen_socket))
        t->listen_socket = -1;
    while (t->listen_socket < 0) {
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
    workers_stop(t);
    if (t->stream_listen_socket == t->listen_socket)
        t->stream_listen_socket = -1;
    close_fd(t, &t->stream_listen_socket);
    close_fd(t, &t->control_socket);
    // A listener that carries the data-socket options is not for the next
    // test.
    const settings &st = *t->settings;
    if (is_tcp(t) && (t->no_delay || st.mss || st.window) && !s.plain_listener)
        close_fd(t, &t->listen_socket);
    s.waiting = false;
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
        // A stranger that has gone again cannot spoil the running test.
        refuse_busy(s);
        return 0;
    }

    t->control_socket = s;
    if (ctrl_watch_peer(s) < 0)
        return fail(ERR_ACCEPT);
    const int got = read_by(s, t->cookie, COOKIE_SIZE, deadline_in(CTRL_EXCHANGE_MS));
    if (got != COOKIE_SIZE) {
        if (got >= 0)
            errno = 0;  // closed before the whole cookie: no system error
        return fail(ERR_RECV_COOKIE);
    }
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
    workers_stop(t);
    s.waiting = false;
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
    expect_by(s, CTRL_EXCHANGE_MS);
    if (t->on_test_finish)
        t->on_test_finish(t);
    return 0;
}

int server_handle_message(test *t, session &s)
{
    int8_t state;
    const int n = read_by(t->control_socket, &state, 1, deadline_in(CTRL_EXCHANGE_MS));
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
        workers_stop(t);
        last_error = ERR_CLIENT_TERMINATED;
        // The interval under way ends now: without it the last one would
        // print twice and the summary end there.
        t->done = 1;
        measure_cpu_util(t->cpu_util);
        if (t->stats_callback && !s.data_closed)
            t->stats_callback(t);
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
// A killed client resets its data connections and closes its control
// connection at the same moment, but the two need not arrive in that
// order: after a reset, the control connection gets a moment to catch up.
constexpr int reset_grace_ms = 1000;

int data_failure(test *t, session &s)
{
    const int saved = last_error;
    const int saved_errno = errno;
    const bool reset = saved_errno == ECONNRESET || saved_errno == EPIPE;
    const io_deadline grace = deadline_in(reset ? reset_grace_ms : 0);
    pollfd pfd{t->control_socket, POLLIN, 0};
    for (;;) {
        const int left = deadline_left(grace);
        const timespec limit{left / 1000, static_cast<long>(left % 1000) * 1000000};
        const int r = ppoll(&pfd, 1, &limit, stops_allowed_mask());
        if (r > 0 || left == 0 || (r < 0 && errno != EINTR))
            break;
    }
    if (pfd.revents & (POLLIN | POLLHUP))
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
            if (t->listen_socket >= 0)
                refuse_backlog(t->listen_socket);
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

int start_test(test *t, session &s)
{
    if (replace_listener(t) < 0)
        return -1;
    s.plain_listener = true;
    if (send_state(t, CTRL_BEGIN_TEST) < 0)
        return -1;
    if (init_test_run(t) < 0)
        return -1;
    if (start_test_timers(t) < 0)
        return -1;
    if (t->reverse && start_pacing_timers(t) < 0)
        return -1;
    s.waiting = false;
    if (t->duration) {
        // A timed test ends on the client's word, which must come in time.
        const int64_t ms = (static_cast<int64_t>(t->duration) + t->omit) * 1000 + end_grace_ms;
        expect_by(s, static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
    }
    return send_state(t, CTRL_TEST_RUNNING);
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
    // While the streams are set up over TCP the listener takes the data
    // connections; a separate control listener still answers every client.
    if (readable(t->listen_socket, read_copy) &&
        (t->state != CTRL_OPEN_STREAMS || t->listen_socket != t->stream_listen_socket)) {
        const bool first = t->control_socket < 0;
        if (server_accept(t) < 0)
            return -1;
        clear(t->listen_socket, read_copy);
        if (first && t->state == CTRL_OPEN_STREAMS)
            expect_by(s, CTRL_EXCHANGE_MS + per_stream_setup_ms * t->num_streams);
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
        if (s.accepted == t->num_streams && start_test(t, s) < 0)
            return -1;
    }
    // The streams' data moves in their workers from the start of the test.
    if (t->state == CTRL_TEST_RUNNING) {
        if (workers_start(t) < 0)
            return -1;
        if (workers_take_events(t) < 0)
            return data_failure(t, s);
    }
    (void)write_copy;
    return 0;
}

// The client did not take its next step in time.
void client_too_late(test *t)
{
    last_error = t->state == CTRL_OPEN_STREAMS ? ERR_STREAM_ACCEPT : ERR_RECV_MESSAGE;
    errno = ETIMEDOUT;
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
        if (s.waiting && deadline_left(s.due) == 0) {
            client_too_late(t);
            return fail_test(t, s);
        }
        bool due_now;
        const int ready = wait_turn(t, &read_copy, &write_copy, s.waiting ? &s.due : nullptr,
                                    &due_now);
        if (ready < 0)
            return fail_test(t, s);
        timeval now;
        if (ready == 0) {
            gettimeofday(&now, nullptr);
            timer_run_due(&now);
        } else {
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
