// SPDX-License-Identifier: MIT
// The raw receiver: accepts one TCP connection (or binds one UDP port),
// reads blocks until the sender is done, prints what arrived.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

#include "raw_common.h"

namespace {

int bound_socket(const raw::options &o)
{
    const int fd = socket(AF_INET, o.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set on the listener, so the accepted socket starts with it.
    raw::set_buffer(fd, o);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(o.port));
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
        (!o.udp && listen(fd, 1) < 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives up on a sender that went quiet, so that a lost end marker or a
// dead peer cannot keep the benchmark waiting.
void set_idle_timeout(int fd, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int run_tcp(const raw::options &o, int listener)
{
    raw::fd_guard conn(accept(listener, nullptr, nullptr));
    if (conn.fd < 0) {
        perror("bench_raw_recv: accept");
        return 1;
    }
    set_idle_timeout(conn.fd, 10);
    // Wakes the reader only once that much is queued (or the stream ends).
    if (o.lowat > 0 && setsockopt(conn.fd, SOL_SOCKET, SO_RCVLOWAT, &o.lowat, sizeof o.lowat) < 0) {
        perror("bench_raw_recv: SO_RCVLOWAT");
        return 1;
    }
    std::vector<char> buf(o.read_len);
    uint64_t bytes = 0, reads = 0;
    double start = 0;
    for (;;) {
        const ssize_t r = read(conn.fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (bytes == 0)
            start = raw::now_seconds();
        bytes += static_cast<uint64_t>(r);
        ++reads;
    }
    raw::print_result("receiver", bytes, reads, 0, bytes ? raw::now_seconds() - start : 0);
    return 0;
}

// What the UDP receiver has counted.
struct udp_count {
    uint64_t bytes = 0, packets = 0, highest = 0;
    double start = 0, last = 0;

    // Counts one datagram; false at the sender's end marker.
    bool take(int sock, const char *data, size_t len)
    {
        if (len < raw::udp_header)
            return packets == 0;
        last = raw::now_seconds();
        if (packets == 0) {
            start = last;
            set_idle_timeout(sock, 2);
        }
        uint64_t wire;
        memcpy(&wire, data, sizeof wire);
        const uint64_t seq = be64toh(wire);
        if (seq > highest)
            highest = seq;
        bytes += len;
        ++packets;
        return true;
    }

    void print() const
    {
        raw::print_result("receiver", bytes, packets, highest > packets ? highest - packets : 0,
                          last - start);
    }
};

int run_udp(const raw::options &o, int sock)
{
    std::vector<char> buf(o.len);
    udp_count count;
    for (;;) {
        const ssize_t r = recv(sock, buf.data(), buf.size(), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || !count.take(sock, buf.data(), static_cast<size_t>(r)))
            break;  // idle time-out or the end
    }
    count.print();
    return 0;
}

// recvmmsg() of up to o.batch datagrams: the call returns once one is there
// and takes along what else is queued.
int run_udp_batched(const raw::options &o, int sock)
{
    const unsigned n = o.batch;
    std::vector<char> buf(static_cast<size_t>(n) * o.len);
    std::vector<iovec> iov(n);
    std::vector<mmsghdr> msgs(n);
    udp_count count;
    for (;;) {
        for (unsigned i = 0; i < n; ++i) {
            iov[i] = {buf.data() + static_cast<size_t>(i) * o.len, o.len};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(sock, msgs.data(), n, MSG_WAITFORONE, nullptr);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;  // idle time-out
        bool more = true;
        for (int i = 0; i < got && more; ++i)
            more = count.take(sock, static_cast<const char *>(iov[i].iov_base), msgs[i].msg_len);
        if (!more)
            break;
    }
    count.print();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const raw::options o = raw::parse(argc, argv);
    raw::fd_guard sock(bound_socket(o));
    if (sock.fd < 0) {
        perror("bench_raw_recv: bind");
        return 1;
    }
    // The benchmark starts the sender once it sees this line.
    printf("ready\n");
    fflush(stdout);
    set_idle_timeout(sock.fd, 30);
    if (!o.udp)
        return run_tcp(o, sock.fd);
    return o.batch ? run_udp_batched(o, sock.fd) : run_udp(o, sock.fd);
}
