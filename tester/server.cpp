// SPDX-License-Identifier: MIT
// The server driver: one client's test in a single select loop. Clients
// that arrive while it runs are refused; one that vanishes ends the test.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "driver_common.h"
#include "stop_signals.h"
#include "errors.h"
#include "host_info.h"
#include "json_report.h"
#include "net/net.h"
#include "protocol.h"
#include "report.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "tcp.h"
#include "data_passes.h"
#include "timer_list.h"
#include "workers.h"

namespace {

constexpr const char *dash_line = "-----------------------------------------------------------\n";

// A TCP data connection taken during the stream set-up whose cookie has
// not come yet. Such connections wait side by side, each with its own
// deadline, so that strangers who say nothing cost an honest test nothing.
struct pending_connection {
    int fd;
    int got;  // cookie bytes so far
    io_deadline due;
    char cookie[COOKIE_SIZE];
};
// Beyond this the oldest gives way: an honest connection's cookie comes
// with its connect and is read at once, so the oldest is a stranger's.
constexpr int max_pending = 32;

// What one test's loop knows beyond the test record.
struct session {
    int accepted = 0;           // data connections so far
    pending_connection pending[max_pending];
    int pending_count = 0;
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

// Closes with a reset: the peer learns at once that it is not served.
void reset_connection(int fd)
{
    const linger hard{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

// The accept failures that only concern the connection being accepted.
bool connection_gone(int err)
{
    return err == ECONNABORTED || err == EINTR || err == EPROTO || err == EPERM ||
           err == ENETDOWN || err == ENETUNREACH || err == EHOSTDOWN || err == EHOSTUNREACH ||
           err == ENONET || err == ENOPROTOOPT || err == EOPNOTSUPP;
}

bool out_of_descriptors(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// One descriptor held in reserve for a full descriptor table: it makes
// room to accept a connection and turn it away, which would otherwise stay
// in the backlog and keep the listener readable for ever.
int reserve_fd = -1;

void keep_reserve()
{
    if (reserve_fd < 0)
        reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The next connection of the listener on the reserve's place, or -1 with
// errno. keep_reserve once it is closed again.
int accept_on_reserve(int listener)
{
    if (reserve_fd < 0) {
        errno = EMFILE;
        return -1;
    }
    close(reserve_fd);
    reserve_fd = -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        keep_reserve();
        errno = err;
    }
    return fd;
}

// After an accept that failed for want of descriptors the control
// listener rests, from 50 ms doubling up to a second while the failures
// go on, so that a connection that cannot be taken costs neither the CPU
// nor the log.
constexpr int first_rest_ms = 50;
constexpr int longest_rest_ms = 1000;
int rest_ms;
io_deadline rest_until;

bool listener_resting()
{
    return rest_ms > 0 && deadline_left(rest_until) > 0;
}

void rest_listener()
{
    rest_ms = rest_ms ? std::min(2 * rest_ms, longest_rest_ms) : first_rest_ms;
    rest_until = deadline_in(rest_ms);
}

// The cookie of the last test that failed in its stream set-up: its
// client's data connections still queued on the listener are reset, not
// taken for new clients. They come at once, one after another; a while
// after the last, the cookie is forgotten.
char failed_cookie[COOKIE_SIZE];
io_deadline failed_cookie_until;

bool of_failed_test(const char *cookie)
{
    if (!failed_cookie[0] || deadline_left(failed_cookie_until) == 0 ||
        strcmp(cookie, failed_cookie) != 0)
        return false;
    failed_cookie_until = deadline_in(CTRL_EXCHANGE_MS);
    return true;
}

// ---- TCP data connections and their cookies ----

void forget_pending(test *t, session &s, int i)
{
    select_set_remove(s.pending[i].fd, &t->read_set);
    std::copy(s.pending + i + 1, s.pending + s.pending_count, s.pending + i);
    --s.pending_count;
}

void drop_pending(test *t, session &s, int i)
{
    const int fd = s.pending[i].fd;
    forget_pending(t, s, i);
    refuse_busy(fd);
}

void drop_all_pending(test *t, session &s)
{
    while (s.pending_count > 0)
        drop_pending(t, s, s.pending_count - 1);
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
    const int saved = errno;  // not asking is no failure to tell of
    int on = 0;
    socklen_t len = sizeof on;
    const bool listening =
        fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
    errno = saved;
    return listening;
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
    drop_all_pending(t, s);
    for (timer **tp : {&t->stats_timer, &t->reporter_timer, &t->omit_timer}) {
        if (*tp) {
            timer_cancel(*tp);
            *tp = nullptr;
        }
    }
    close_data_sockets(t, s);
}

// The control listener's accept failed with errno.
int accept_failed(test *t)
{
    const int err = errno;
    if (connection_gone(err))
        return 0;
    if (!out_of_descriptors(err))
        return fail(ERR_ACCEPT);
    const int fd = accept_on_reserve(t->listen_socket);
    if (fd >= 0) {
        if (t->control_socket >= 0)
            refuse_busy(fd);
        else
            reset_connection(fd);
        keep_reserve();
    }
    rest_listener();
    // A stranger who comes while the table is full is no fault of the
    // running test.
    if (t->control_socket >= 0)
        return 0;
    errno = err;
    return fail(ERR_ACCEPT);
}

int server_accept(test *t)
{
    sockaddr_storage addr;
    socklen_t len = sizeof addr;
    const int s = accept(t->listen_socket, reinterpret_cast<sockaddr *>(&addr), &len);
    if (s < 0)
        return accept_failed(t);
    rest_ms = 0;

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
    if (of_failed_test(t->cookie)) {
        // A data connection of the test that failed before: its client
        // learns at once that there is no test for it.
        reset_connection(s);
        t->control_socket = -1;
        memset(t->cookie, 0, sizeof t->cookie);
        return 0;
    }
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

// Makes a data connection of this test a stream.
int add_stream(test *t, session &s, int fd)
{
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

// UDP: the protocol's accept takes the next stream.
int accept_stream(test *t, session &s)
{
    const int fd = t->protocol->accept(t);
    if (fd < 0)
        return -1;
    if (!still_open(fd))
        return 0;
    return add_stream(t, s, fd);
}

// Drops the connections whose cookie is past its deadline.
void expire_pending(test *t, session &s)
{
    for (int i = 0; i < s.pending_count;) {
        if (deadline_left(s.pending[i].due) == 0) {
            const int fd = s.pending[i].fd;
            forget_pending(t, s, i);
            close(fd);
        } else {
            ++i;
        }
    }
}

// Reads what has come of pending connection i's cookie. A whole cookie of
// this test makes it a stream; another one, or a connection that ends or
// fails before, is turned away. 0, or -1 when the test failed.
int read_cookie(test *t, session &s, int i)
{
    pending_connection &p = s.pending[i];
    const ssize_t r = recv(p.fd, p.cookie + p.got, static_cast<size_t>(COOKIE_SIZE - p.got),
                           MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (r <= 0) {
        drop_pending(t, s, i);
        return 0;
    }
    p.got += static_cast<int>(r);
    if (p.got < COOKIE_SIZE)
        return 0;
    p.cookie[COOKIE_SIZE - 1] = '\0';
    const int fd = p.fd;
    const bool ours = strcmp(p.cookie, t->cookie) == 0 && s.accepted < t->num_streams;
    forget_pending(t, s, i);
    if (!ours) {
        refuse_busy(fd);
        return 0;
    }
    return add_stream(t, s, fd);
}

// The read copy loses every connection served: one that became a stream
// has nothing more to read in this turn.
int take_cookies(test *t, session &s, fd_set *read_copy)
{
    for (int i = 0; i < s.pending_count;) {
        const int fd = s.pending[i].fd;
        if (FD_ISSET(fd, read_copy)) {
            FD_CLR(fd, read_copy);
            if (read_cookie(t, s, i) < 0)
                return -1;
        }
        if (i < s.pending_count && s.pending[i].fd == fd)
            ++i;
    }
    return 0;
}

// How long a connection taken on the reserve may take for its cookie.
constexpr int reserve_cookie_ms = 200;

// The descriptor table is full and no pending connection can give way:
// the reserve takes the connection, and its cookie tells whose it is. A
// stranger is turned away and the set-up goes on; one of this test's own
// cannot become a stream, so the test fails.
int take_on_reserve(test *t, int listener)
{
    const int err = errno;
    const int fd = accept_on_reserve(listener);
    if (fd < 0) {
        errno = err;
        return fail(ERR_STREAM_ACCEPT);
    }
    char cookie[COOKIE_SIZE] = {};
    const int got = read_by(fd, cookie, COOKIE_SIZE, deadline_in(reserve_cookie_ms));
    cookie[COOKIE_SIZE - 1] = '\0';
    const bool ours = got == COOKIE_SIZE && strcmp(cookie, t->cookie) == 0;
    if (ours)
        reset_connection(fd);
    else
        refuse_busy(fd);
    keep_reserve();
    if (!ours)
        return 0;
    errno = err;
    return fail(ERR_STREAM_ACCEPT);
}

// The most connections one turn takes from the data listener.
constexpr int accepts_per_turn = 16;

// Takes the queued data connections and reads the cookies that have come.
// 0, or -1 when the test failed.
int accept_data_connections(test *t, session &s)
{
    const int listener = t->stream_listen_socket;
    for (int n = 0; n < accepts_per_turn && s.accepted < t->num_streams; ++n) {
        pollfd pfd{listener, POLLIN, 0};
        if (poll(&pfd, 1, 0) != 1)
            return 0;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (connection_gone(errno))
                continue;
            if (!out_of_descriptors(errno))
                return fail(ERR_STREAM_CONNECT);
            if (s.pending_count == 0)
                return take_on_reserve(t, listener);
            drop_pending(t, s, 0);
            continue;
        }
        if (fd >= FD_SETSIZE) {
            close(fd);
            errno = EBADF;
            return fail(ERR_SELECT);
        }
        if (s.pending_count == max_pending)
            drop_pending(t, s, 0);
        pending_connection &p = s.pending[s.pending_count++];
        p.fd = fd;
        p.got = 0;
        p.due = deadline_in(DATA_COOKIE_MS);
        select_set_add(fd, &t->read_set, &t->max_fd);
        // An honest cookie comes with the connect: most often it is here.
        if (read_cookie(t, s, s.pending_count - 1) < 0)
            return -1;
    }
    return 0;
}

// The earliest deadline of the loop's wait: the client's next step, the
// oldest pending cookie, the end of the listener's rest. False when none.
bool next_deadline(const session &s, io_deadline *next)
{
    bool any = false;
    auto take = [&](const io_deadline &d) {
        if (!any || d.at_ms < next->at_ms)
            *next = d;
        any = true;
    };
    if (s.waiting)
        take(s.due);
    for (int i = 0; i < s.pending_count; ++i)
        take(s.pending[i].due);
    if (listener_resting())
        take(rest_until);
    return any;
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
    drop_all_pending(t, s);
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
        s.waiting = true;
        s.due = deadline_in((static_cast<int64_t>(t->duration) + t->omit) * 1000, end_grace_ms);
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
// stream setup and the workers' news. 0, or -1 when the test failed.
int serve_turn(test *t, session &s, fd_set *read_copy)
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
        if (is_tcp(t)) {
            if (take_cookies(t, s, read_copy) < 0)
                return -1;
            if (readable(t->stream_listen_socket, read_copy)) {
                if (accept_data_connections(t, s) < 0)
                    return -1;
                clear(t->stream_listen_socket, read_copy);
            }
        } else if (readable(t->stream_listen_socket, read_copy)) {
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
    if (t->state == CTRL_OPEN_STREAMS) {
        memcpy(failed_cookie, t->cookie, sizeof failed_cookie);
        failed_cookie_until = deadline_in(CTRL_EXCHANGE_MS);
    }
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
    // The reserve before the word that the server listens: whoever acts
    // on that word may fill the descriptor table at once.
    keep_reserve();
    if (server_listen(t) < 0)
        return -2;

    t->state = CTRL_AWAITING_CLIENT;
    session s;

    for (;;) {
        expire_pending(t, s);
        fd_set read_copy = t->read_set;
        fd_set write_copy = t->write_set;
        if (s.waiting && deadline_left(s.due) == 0) {
            client_too_late(t);
            return fail_test(t, s);
        }
        if (listener_resting())
            clear(t->listen_socket, &read_copy);
        io_deadline next;
        const bool by = next_deadline(s, &next);
        bool due_now;
        const int ready = wait_turn(t, &read_copy, &write_copy, by ? &next : nullptr, &due_now);
        if (ready < 0)
            return fail_test(t, s);
        timeval now;
        if (ready == 0) {
            gettimeofday(&now, nullptr);
            timer_run_due(&now);
        } else {
            if (serve_turn(t, s, &read_copy) < 0)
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
