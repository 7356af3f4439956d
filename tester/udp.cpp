// SPDX-License-Identifier: MIT
// UDP data protocol. Every datagram starts with the sender's send time and
// a sequence number; the receiver derives loss, reordering and jitter from
// them. A stream is set up by one marker datagram each way on the server's
// port: the server connects its listener to the first sender it hears from
// the client's host and opens a fresh listener for the next stream.
#include "udp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "errors.h"
#include "net/deadline_io.h"
#include "net/net.h"
#include "stop_signals.h"
#include "stream.h"
#include "test.h"
#include "timer_list.h"
#include "udp_datagram.h"

namespace {

// Neither side looks at the marker it receives; they only have to differ.
constexpr uint32_t connect_marker = 0x39383736;
constexpr uint32_t reply_marker = 0x36373839;

constexpr int connect_timeout_sec = 30;

// Closes the socket, keeping the errno of the failure for the message.
int close_and_fail(int fd, int code)
{
    const int saved = errno;
    close(fd);
    errno = saved;
    return fail(code);
}

bool set_buffers(int fd, int window)
{
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &window, sizeof window) == 0;
}

// The address of a v4-mapped IPv6 name as plain IPv4, so that names taken
// from a dual-stack socket compare with either form.
sockaddr_storage unmapped(const sockaddr_storage &a)
{
    if (a.ss_family != AF_INET6)
        return a;
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(a);
    if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
        return a;
    sockaddr_storage out{};
    auto &in = reinterpret_cast<sockaddr_in &>(out);
    in.sin_family = AF_INET;
    memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
    return out;
}

bool same_host(const sockaddr_storage &x, const sockaddr_storage &y)
{
    const sockaddr_storage a = unmapped(x), b = unmapped(y);
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr);
    return false;
}

// Out-of-order datagrams listed one by one, per stream.
constexpr int32_t listed_out_of_order = 5;

// The number of a descriptor that is already closed: how an accept tells
// the driver that it refused a peer and the test goes on.
int refused_number(int fd)
{
    const int copy = dup(fd);
    if (copy < 0)
        return fail(ERR_STREAM_ACCEPT);
    close(copy);
    return copy;
}

int open_listener(const test *t)
{
    return open_server_socket(t->settings->domain, SOCK_DGRAM,
                              text_or_null(t->bind_host), t->server_port);
}

} // namespace

int udp_send(stream *sp)
{
    const test *t = sp->test;
    timeval now;
    gettimeofday(&now, nullptr);
    // Counted before sending: a datagram that fails still uses up its number.
    ++sp->packet_count;
    const bool wide = t->udp_counters_64bit != 0;
    // Blocks too short for the header go without one; the receiver counts
    // them as they come.
    if (sp->settings->blksize >= udp_header_size(wide))
        udp_header_write(sp->buffer, now, static_cast<uint32_t>(sp->packet_count), wide);

    // A whole block, or what a byte limit or the -F file leaves of it.
    const int r = write_full(sp->socket, sp->buffer, sp->send_len);
    if (r < 0)
        return r;
    sp->result->bytes_sent += static_cast<uint64_t>(r);
    sp->result->bytes_sent_interval += static_cast<uint64_t>(r);
    return r;
}

namespace {

// Counts one datagram of r bytes that has arrived at data.
int take_datagram(stream *sp, const char *data, int r)
{
    test *t = sp->test;
    sp->result->bytes_received += static_cast<uint64_t>(r);
    sp->result->bytes_received_interval += static_cast<uint64_t>(r);

    const bool wide = t->udp_counters_64bit != 0;
    if (r < udp_header_size(wide)) {
        // Blocks shorter than a header carry none: each one that arrives
        // counts, and the sender's final count shows what did not.
        if (sp->settings->blksize < udp_header_size(wide))
            ++sp->packet_count;
        return r;
    }
    const udp_header h = udp_header_read(data, wide);

    udp_counters c{sp->packet_count, sp->lost_count, sp->out_of_order_count, &sp->seen,
                   &sp->interval_lost_count, static_cast<uint32_t>(sp->interval_base)};
    if (udp_sequence_check(&c, h.seq, wide) == seq_verdict::out_of_order) {
        // A flood of reordered datagrams must not become a flood of lines
        // or report members: the first few are listed, the rest counted
        // (the summary gives their number).
        if (c.out_of_order_count <= listed_out_of_order) {
            char text[160];
            snprintf(text, sizeof text,
                     "OUT OF ORDER - incoming packet = %llu and received packet = %d AND SP = %d",
                     static_cast<unsigned long long>(h.seq), c.packet_count, sp->socket);
            report_error(t, "%s", text);
        } else if (c.out_of_order_count == listed_out_of_order + 1) {
            report_error(t, "OUT OF ORDER - more on SP = %d are counted, not listed", sp->socket);
        }
    }
    sp->packet_count = c.packet_count;
    sp->lost_count = c.lost_count;
    sp->out_of_order_count = c.out_of_order_count;

    timeval now;
    gettimeofday(&now, nullptr);
    udp_jitter_update(&sp->jitter, &sp->prev_transit, timeval_diff(&h.sent, &now));

    if (t->debug)
        fprintf(stderr, "packet_count %d\n", sp->packet_count);
    return r;
}


} // namespace

int udp_recv(stream *sp)
{
    // One datagram per call: a short one must not be joined to the next.
    // Never waits, on the client's blocking sockets too: the receiving pass
    // reads on until the queue is empty.
    const ssize_t n = recv(sp->socket, sp->buffer, static_cast<size_t>(sp->settings->blksize),
                           MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : IO_HARD_FAILURE;
    if (n == 0)
        return 0;
    return take_datagram(sp, sp->buffer, static_cast<int>(n));
}

int udp_recv_batch(stream *sp, char *space, int count, int *datagrams)
{
    *datagrams = 0;
    const size_t size = static_cast<size_t>(sp->settings->blksize);
    mmsghdr msgs[udp_max_batch];
    iovec iov[udp_max_batch];
    count = std::clamp(count, 1, udp_max_batch);
    for (int i = 0; i < count; ++i) {
        iov[i] = {space + static_cast<size_t>(i) * size, size};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(sp->socket, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : IO_HARD_FAILURE;
    int bytes = 0;
    for (int i = 0; i < got; ++i) {
        const int r = static_cast<int>(msgs[i].msg_len);
        if (r == 0)
            continue;
        bytes += take_datagram(sp, static_cast<const char *>(iov[i].iov_base), r);
        ++*datagrams;
    }
    return bytes;
}

namespace {

#ifndef UDP_SEGMENT
constexpr int UDP_SEGMENT = 103;
#endif
// What one segmented send may carry: the kernel's limit on segments, and
// the payload of the largest IPv4 datagram.
constexpr int max_segments = 64;
constexpr int max_segmented_bytes = 65507;

// UDP_SEGMENT (Linux 4.18) hands the stack a batch of equal datagrams as
// one: it is routed, filtered and queued once and split into datagrams only
// where it leaves the host or, looped back, at the receiving socket, where
// each counts and is dropped on its own. A kernel that cannot shows by the
// option's absence; a path that cannot (a datagram over the MTU, no
// checksum offload) by the first send's error.
bool may_segment(stream *sp)
{
    if (sp->udp_segmenting == 0) {
        int size = 0;
        socklen_t size_len = sizeof size;
        sp->udp_segmenting =
            getsockopt(sp->socket, SOL_UDP, UDP_SEGMENT, &size, &size_len) == 0 ? 1 : -1;
    }
    return sp->udp_segmenting > 0;
}

bool path_cannot_segment(int error)
{
    return error == EINVAL || error == EIO || error == EMSGSIZE || error == EOPNOTSUPP;
}

// Sends count datagrams of len bytes, each made of its header and the
// block's bytes after it: how many went (all or none), or -1 with errno.
int send_datagrams(stream *sp, char (*headers)[16], int header, int len, int count,
                   bool segmented)
{
    iovec iov[udp_max_batch][2];
    for (int i = 0; i < count; ++i) {
        iov[i][0] = {headers[i], static_cast<size_t>(header)};
        iov[i][1] = {sp->buffer + header, static_cast<size_t>(len - header)};
    }
    if (segmented) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
        msghdr msg{};
        msg.msg_iov = iov[0];
        msg.msg_iovlen = static_cast<size_t>(2 * count);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_UDP;
        cm->cmsg_type = UDP_SEGMENT;
        cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(len);
        memcpy(CMSG_DATA(cm), &size, sizeof size);
        return sendmsg(sp->socket, &msg, MSG_NOSIGNAL) < 0 ? -1 : count;
    }
    mmsghdr msgs[udp_max_batch];
    for (int i = 0; i < count; ++i) {
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = iov[i];
        msgs[i].msg_hdr.msg_iovlen = 2;
    }
    return sendmmsg(sp->socket, msgs, static_cast<unsigned>(count), MSG_NOSIGNAL);
}

} // namespace

int udp_send_batch(stream *sp, int count, int *datagrams)
{
    *datagrams = 0;
    const test *t = sp->test;
    const bool wide = t->udp_counters_64bit != 0;
    const int header = udp_header_size(wide);
    const int len = sp->send_len;
    if (len < header)
        return udp_send(sp);
    count = std::clamp(count, 1, udp_max_batch);
    const int segments = std::min({count, max_segments, max_segmented_bytes / len});
    bool segmented = segments > 1 && may_segment(sp);
    if (segmented)
        count = segments;
    char headers[udp_max_batch][16];
    timeval now;
    gettimeofday(&now, nullptr);
    // Each datagram has its own number and the time its batch was made,
    // and the block's bytes after the header.
    const int32_t first = sp->packet_count;
    for (int i = 0; i < count; ++i)
        udp_header_write(headers[i], now, static_cast<uint32_t>(first + i + 1), wide);
    int sent = send_datagrams(sp, headers, header, len, count, segmented);
    if (sent < 0 && segmented && path_cannot_segment(errno)) {
        sp->udp_segmenting = -1;
        sent = send_datagrams(sp, headers, header, len, count, false);
    }
    if (sent <= 0) {
        // As a single send: the one that failed uses up its number (the
        // kernel counts the failed call once).
        ++sp->packet_count;
        if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
            errno == ENOBUFS)
            return IO_SOFT_FAILURE;
        return IO_HARD_FAILURE;
    }
    // Those after the last one sent were never tried: their numbers come
    // again with the next batch.
    sp->packet_count = first + sent;
    const uint64_t bytes = static_cast<uint64_t>(sent) * static_cast<uint64_t>(len);
    sp->result->bytes_sent += bytes;
    sp->result->bytes_sent_interval += bytes;
    *datagrams = sent;
    return static_cast<int>(bytes);
}

int udp_accept(test *t)
{
    const int s = t->stream_listen_socket;
    uint32_t marker = 0;
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (recvfrom(s, &marker, sizeof marker, 0, reinterpret_cast<sockaddr *>(&peer), &len) < 0)
        return fail(ERR_STREAM_ACCEPT);
    // Streams belong to the client on the control connection; a datagram
    // from any other host must not take a stream's place.
    sockaddr_storage client{};
    socklen_t client_len = sizeof client;
    if (getpeername(t->control_socket, reinterpret_cast<sockaddr *>(&client), &client_len) < 0)
        return fail(ERR_STREAM_ACCEPT);
    if (!same_host(peer, client))
        return refused_number(s);
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), len) < 0)
        return fail(ERR_STREAM_ACCEPT);
    // The listener is now this stream's socket; the driver files it under
    // the set its direction needs.
    select_set_remove(s, &t->read_set);
    t->stream_listen_socket = -1;

    if (t->settings->window && !set_buffers(s, t->settings->window)) {
        close(s);
        return fail(ERR_SET_BUFFER);
    }

    const int next = open_listener(t);
    if (next < 0) {
        close(s);
        return fail(ERR_STREAM_LISTEN);
    }
    t->stream_listen_socket = next;
    if (test_select_add(t, next, &t->read_set) < 0) {
        close(s);
        return fail(ERR_STREAM_LISTEN);
    }

    const uint32_t reply = reply_marker;
    if (write(s, &reply, sizeof reply) < 0)
        return close_and_fail(s, ERR_STREAM_WRITE);
    return s;
}

int udp_listen(test *t)
{
    const int s = open_listener(t);
    if (s < 0)
        return fail(ERR_STREAM_LISTEN);
    return s;
}

int udp_connect(test *t)
{
    const int s = open_client_socket(t->settings->domain, SOCK_DGRAM,
                                     text_or_null(t->bind_host), t->cport,
                                     text_or_null(t->server_host), t->server_port);
    if (s < 0)
        return fail(ERR_STREAM_CONNECT);
    if (t->settings->window && !set_buffers(s, t->settings->window))
        return close_and_fail(s, ERR_SET_BUFFER);

    // Stays for the whole test; it also bounds the wait for the reply.
    const int timeout_ms = scaled_ms(connect_timeout_sec * 1000);
    timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    const uint32_t marker = connect_marker;
    if (write(s, &marker, sizeof marker) < 0)
        return close_and_fail(s, ERR_STREAM_WRITE);
    uint32_t reply = 0;
    ssize_t got;
    {
        stops_allowed stops;  // the wait may last up to the time-out
        got = recv(s, &reply, sizeof reply, 0);
    }
    if (got < 0)
        return close_and_fail(s, ERR_STREAM_READ);
    return s;
}

int udp_init(test *)
{
    return 0;
}
