// SPDX-License-Identifier: MIT
// The raw sender: one socket, one buffer, write() or sendfile() of whole
// blocks in a tight loop until the time is up. The clock is read once per
// block, which costs a vDSO call and no system call.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <vector>

#include "raw_common.h"

namespace {

int connect_to(const raw::options &o)
{
    const int fd = socket(AF_INET, o.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    raw::set_buffer(fd, o);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host, &sin.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_block(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool sendfile_block(int sock, int file, size_t n)
{
    off_t off = 0;
    while (static_cast<size_t>(off) < n) {
        const ssize_t r = sendfile(sock, file, &off, n - static_cast<size_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
    }
    return true;
}

// A file of len bytes for sendfile() to read from, gone once closed.
int make_file(size_t len)
{
    char path[] = "/tmp/bench_raw.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    unlink(path);
    // Real pages, not a hole: sendfile() then reads what a file holds.
    const std::vector<char> zeros(len);
    if (pwrite(fd, zeros.data(), len, 0) != static_cast<ssize_t>(len)) {
        close(fd);
        return -1;
    }
    return fd;
}

int run_tcp(const raw::options &o, int sock)
{
    std::vector<char> buf(o.len, 'x');
    raw::fd_guard file(o.use_sendfile ? make_file(o.len) : -1);
    if (o.use_sendfile && file.fd < 0) {
        perror("bench_raw_send: buffer file");
        return 1;
    }
    const double start = raw::now_seconds();
    const double end = start + o.seconds;
    uint64_t bytes = 0, blocks = 0;
    double t = start;
    while (t < end) {
        const bool ok = o.use_sendfile ? sendfile_block(sock, file.fd, o.len)
                                       : write_block(sock, buf.data(), o.len);
        if (!ok) {
            perror("bench_raw_send: send");
            return 1;
        }
        bytes += o.len;
        ++blocks;
        t = raw::now_seconds();
    }
    raw::print_result("sender", bytes, blocks, 0, t - start);
    return 0;
}

int run_udp(const raw::options &o, int sock)
{
    std::vector<char> buf(o.len, 'x');
    const double start = raw::now_seconds();
    const double end = start + o.seconds;
    uint64_t bytes = 0, seq = 0, dropped = 0;
    double t = start;
    while (t < end) {
        ++seq;
        const uint64_t wire = htobe64(seq);
        memcpy(buf.data(), &wire, sizeof wire);
        const ssize_t r = write(sock, buf.data(), o.len);
        if (r < 0) {
            // A full device queue drops the datagram; the number stays used.
            if (errno != ENOBUFS && errno != EINTR && errno != ECONNREFUSED) {
                perror("bench_raw_send: send");
                return 1;
            }
            ++dropped;
        } else {
            bytes += static_cast<uint64_t>(r);
        }
        t = raw::now_seconds();
    }
    // End markers: short datagrams, a few of them in case one is lost.
    for (int i = 0; i < 5; ++i) {
        (void)!write(sock, "end", 3);
        usleep(2000);
    }
    raw::print_result("sender", bytes, seq - dropped, dropped, t - start);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const raw::options o = raw::parse(argc, argv);
    raw::fd_guard sock(connect_to(o));
    if (sock.fd < 0) {
        perror("bench_raw_send: connect");
        return 1;
    }
    return o.udp ? run_udp(o, sock.fd) : run_tcp(o, sock.fd);
}
