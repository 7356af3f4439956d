// SPDX-License-Identifier: MIT
#include "tcp.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ctrl_state.h"
#include "errors.h"
#include "net/deadline_io.h"
#include "net/net.h"
#include "stop_signals.h"
#include "stream.h"
#include "test.h"

namespace {

// The IPv6 flow-label manager of Linux (linux/in6.h), which the C library
// headers do not declare.
struct flowlabel_request {
    in6_addr dst;
    uint32_t label;
    uint8_t action;
    uint8_t share;
    uint16_t flags;
    uint16_t expires;
    uint16_t linger;
    uint32_t pad;
};
static_assert(sizeof(flowlabel_request) == 32);
constexpr int sockopt_flowlabel_mgr = 32;   // IPV6_FLOWLABEL_MGR
constexpr int sockopt_flowinfo_send = 33;   // IPV6_FLOWINFO_SEND
constexpr uint8_t flowlabel_get = 0;
constexpr uint8_t flowlabel_share_exclusive = 1;
constexpr uint16_t flowlabel_create = 1;
constexpr uint32_t flowlabel_mask = 0xFFFFF;

constexpr int listen_backlog = 5;

// Closes what a failed operation opened, keeping the errno of the failure.
struct cleanup {
    int fd = -1;
    addrinfo *server = nullptr;
    addrinfo *local = nullptr;
    ~cleanup()
    {
        const int saved = errno;
        if (fd >= 0)
            close(fd);
        if (server)
            freeaddrinfo(server);
        if (local)
            freeaddrinfo(local);
        errno = saved;
    }
    int release_fd()
    {
        const int s = fd;
        fd = -1;
        return s;
    }
};

bool set_int(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// -N, -M and -w, in this order, and the buffer read-back of -d.
int apply_socket_options(const test *t, int fd)
{
    const settings &s = *t->settings;
    if (t->no_delay && !set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1))
        return fail(ERR_SET_NODELAY);
    if (s.mss && !set_int(fd, IPPROTO_TCP, TCP_MAXSEG, s.mss))
        return fail(ERR_SET_MSS);
    if (s.window && (!set_int(fd, SOL_SOCKET, SO_RCVBUF, s.window) ||
                     !set_int(fd, SOL_SOCKET, SO_SNDBUF, s.window)))
        return fail(ERR_SET_BUFFER);
    if (t->debug) {
        unsigned value = 0;
        socklen_t len = sizeof value;
        if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &len) < 0)
            return fail(ERR_SET_BUFFER);
        printf("SO_SNDBUF is %u\n", value);
    }
    return 0;
}

int apply_congestion(const test *t, int fd)
{
    if (!t->congestion)
        return 0;
    const std::string &name = *t->congestion;
    if (setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name.data(),
                   static_cast<socklen_t>(name.size())) < 0)
        return fail(ERR_SET_CONGESTION);
    return 0;
}

int request_flowlabel(const test *t, int fd, addrinfo *server)
{
    if (server->ai_addr->sa_family != AF_INET6) {
        errno = EINVAL;
        return fail(ERR_SET_FLOWLABEL);
    }
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(server->ai_addr);
    flowlabel_request req{};
    req.dst = sin6->sin6_addr;
    req.label = htonl(static_cast<uint32_t>(t->settings->flowlabel) & flowlabel_mask);
    req.action = flowlabel_get;
    req.share = flowlabel_share_exclusive;
    req.flags = flowlabel_create;
    if (setsockopt(fd, IPPROTO_IPV6, sockopt_flowlabel_mgr, &req, sizeof req) < 0)
        return fail(ERR_SET_FLOWLABEL);
    sin6->sin6_flowinfo = req.label;
    if (!set_int(fd, IPPROTO_IPV6, sockopt_flowinfo_send, 1))
        return fail(ERR_SET_FLOWLABEL);
    return 0;
}

int resolve(const char *host, const char *service, int family, int flags,
            addrinfo **result)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return getaddrinfo(host, service, &hints, result);
}

void set_port(sockaddr *sa, int port)
{
    const uint16_t p = htons(static_cast<uint16_t>(port));
    if (sa->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = p;
    else
        reinterpret_cast<sockaddr_in *>(sa)->sin_port = p;
}

} // namespace

int tcp_send(stream *sp)
{
    const test *t = sp->test;
    // -Z sends the buffer's file; a -F stream's data is in the mapping only.
    const int r = t->zerocopy && sp->diskfile_fd < 0
                      ? sendfile_full(sp->buffer_fd, sp->socket, sp->send_len)
                      : write_full(sp->socket, sp->buffer + sp->send_offset, sp->send_len);
    if (r < 0)
        return r;
    sp->result->bytes_sent += static_cast<uint64_t>(r);
    sp->result->bytes_sent_interval += static_cast<uint64_t>(r);
    return r;
}

int tcp_recv(stream *sp)
{
    // One read takes all that is queued, up to the buffer: a second would
    // only find the socket empty, and on a blocking socket after the test
    // it would wait.
    const ssize_t n = read(sp->socket, sp->buffer, static_cast<size_t>(sp->buffer_len));
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : IO_HARD_FAILURE;
    const int r = static_cast<int>(n);
    sp->result->bytes_received += static_cast<uint64_t>(r);
    sp->result->bytes_received_interval += static_cast<uint64_t>(r);
    return r;
}

int tcp_accept(test *t)
{
    sockaddr_storage addr;
    socklen_t len = sizeof addr;
    const int s = accept(t->listen_socket, reinterpret_cast<sockaddr *>(&addr), &len);
    if (s < 0)
        return fail(ERR_STREAM_CONNECT);

    // A short cookie stays zero-padded and so never matches. A connection
    // that fails or stalls before its cookie is dropped like a wrong one:
    // a stranger must not end the test being set up.
    char cookie[COOKIE_SIZE] = {};
    if (read_by(s, cookie, COOKIE_SIZE, deadline_in(DATA_COOKIE_MS)) < 0) {
        close(s);
        return s;
    }
    cookie[COOKIE_SIZE - 1] = '\0';
    if (strcmp(cookie, t->cookie) == 0)
        return s;

    const int8_t refused = CTRL_REFUSED_BUSY;
    (void)send(s, &refused, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(s);
    return s;  // closed: the driver sees it is no longer open
}

int tcp_listen(test *t)
{
    const settings &s = *t->settings;
    if (!t->no_delay && !s.mss && !s.window)
        return t->listen_socket;

    // The options must be on the socket before it listens.
    select_set_remove(t->listen_socket, &t->read_set);
    if (t->listen_socket >= 0)
        close(t->listen_socket);
    t->listen_socket = -1;

    const char *host = text_or_null(t->bind_host);
    const int family = s.domain ? s.domain : host ? AF_UNSPEC : AF_INET6;
    char port[16];
    snprintf(port, sizeof port, "%d", t->server_port);
    cleanup c;
    if (resolve(host, port, family, AI_PASSIVE, &c.local) != 0)
        return fail(ERR_STREAM_LISTEN);
    const addrinfo *ai = c.local;
    c.fd = socket(ai->ai_family, SOCK_STREAM, 0);
    if (c.fd < 0)
        return fail(ERR_STREAM_LISTEN);
    if (apply_socket_options(t, c.fd) < 0 || apply_congestion(t, c.fd) < 0)
        return -1;
    if (!set_int(c.fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return fail(ERR_REUSEADDR);
    if (ai->ai_family == AF_INET6 && s.domain == 0 &&
        !set_int(c.fd, IPPROTO_IPV6, IPV6_V6ONLY, 0))
        return fail(ERR_V6ONLY);
    if (bind(c.fd, ai->ai_addr, ai->ai_addrlen) < 0 || listen(c.fd, listen_backlog) < 0)
        return fail(ERR_STREAM_LISTEN);
    t->listen_socket = c.release_fd();
    return t->listen_socket;
}

int tcp_connect(test *t)
{
    const settings &s = *t->settings;
    const char *bind_host = text_or_null(t->bind_host);
    cleanup c;
    if (bind_host && resolve(bind_host, nullptr, s.domain, 0, &c.local) != 0)
        return fail(ERR_STREAM_CONNECT);
    char port[16];
    snprintf(port, sizeof port, "%d", t->server_port);
    if (!t->server_host || resolve(t->server_host->c_str(), port, s.domain, 0, &c.server) != 0)
        return fail(ERR_STREAM_CONNECT);

    c.fd = socket(c.server->ai_family, SOCK_STREAM, 0);
    if (c.fd < 0)
        return fail(ERR_STREAM_CONNECT);
    if (bind_host) {
        set_port(c.local->ai_addr, t->cport);
        if (bind(c.fd, c.local->ai_addr, c.local->ai_addrlen) < 0)
            return fail(ERR_STREAM_CONNECT);
    }
    if (apply_socket_options(t, c.fd) < 0)
        return -1;
    if (s.flowlabel && request_flowlabel(t, c.fd, c.server) < 0)
        return -1;
    if (apply_congestion(t, c.fd) < 0)
        return -1;
    int rc;
    {
        stops_allowed stops;  // an unanswered connect waits for minutes
        rc = connect(c.fd, c.server->ai_addr, c.server->ai_addrlen);
    }
    if (rc < 0 && errno != EINPROGRESS)
        return fail(ERR_STREAM_CONNECT);
    if (write_full(c.fd, t->cookie, COOKIE_SIZE) != COOKIE_SIZE)
        return fail(ERR_SEND_COOKIE);
    return c.release_fd();
}
