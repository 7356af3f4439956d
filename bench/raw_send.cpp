// SPDX-License-Identifier: MIT
// The raw sender: one socket, one buffer, write() or sendfile() of whole
// blocks in a tight loop until the time is up. The clock is read once per
// block, which costs a vDSO call and no system call.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// Ends a UDP run: end markers (short datagrams, a few of them in case one
// is lost), then the result.
void finish_udp(int sock, uint64_t bytes, uint64_t seq, uint64_t dropped, double seconds)
{
    for (int i = 0; i < 5; ++i) {
        (void)!write(sock, "end", 3);
        usleep(2000);
    }
    raw::print_result("sender", bytes, seq - dropped, dropped, seconds);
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
    finish_udp(sock, bytes, seq, dropped, t - start);
    return 0;
}

// A batch call that failed: false when that ends the run. A drop on send
// (ENOBUFS) uses up one number, as above.
bool take_batch_failure(const char *call, uint64_t *seq, uint64_t *dropped)
{
    if (errno != ENOBUFS && errno != EINTR && errno != ECONNREFUSED) {
        fprintf(stderr, "bench_raw_send: %s: %s\n", call, strerror(errno));
        return false;
    }
    if (errno != EINTR) {
        ++*seq;
        ++*dropped;
    }
    return true;
}

// sendmmsg() of o.batch datagrams per call, each numbered on its own. A
// datagram the kernel drops on send (ENOBUFS) keeps its number, as above;
// what a short call left unsent goes again in the next one.
int run_udp_batched(const raw::options &o, int sock)
{
    const unsigned n = o.batch;
    std::vector<char> buf(static_cast<size_t>(n) * o.len, 'x');
    std::vector<iovec> iov(n);
    std::vector<mmsghdr> msgs(n);
    const double start = raw::now_seconds();
    const double end = start + o.seconds;
    uint64_t bytes = 0, seq = 0, dropped = 0;
    double t = start;
    while (t < end) {
        for (unsigned i = 0; i < n; ++i) {
            char *p = buf.data() + static_cast<size_t>(i) * o.len;
            const uint64_t wire = htobe64(seq + 1 + i);
            memcpy(p, &wire, sizeof wire);
            iov[i] = {p, o.len};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(sock, msgs.data(), n, 0);
        if (sent < 0) {
            if (!take_batch_failure("sendmmsg", &seq, &dropped))
                return 1;
        } else {
            for (int i = 0; i < sent; ++i)
                bytes += msgs[i].msg_len;
            seq += static_cast<uint64_t>(sent);
        }
        t = raw::now_seconds();
    }
    finish_udp(sock, bytes, seq, dropped, t - start);
    return 0;
}

// The same batches, each as one send that the stack splits into its
// datagrams (UDP_SEGMENT): all of a batch goes or none.
int run_udp_segmented(const raw::options &o, int sock)
{
    const unsigned n = o.batch;
    std::vector<char> buf(static_cast<size_t>(n) * o.len, 'x');
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = static_cast<uint16_t>(o.len);
    memcpy(CMSG_DATA(cm), &size, sizeof size);
    const double start = raw::now_seconds();
    const double end = start + o.seconds;
    uint64_t bytes = 0, seq = 0, dropped = 0;
    double t = start;
    while (t < end) {
        for (unsigned i = 0; i < n; ++i) {
            const uint64_t wire = htobe64(seq + 1 + i);
            memcpy(buf.data() + static_cast<size_t>(i) * o.len, &wire, sizeof wire);
        }
        if (sendmsg(sock, &msg, 0) < 0) {
            if (!take_batch_failure("sendmsg", &seq, &dropped))
                return 1;
        } else {
            bytes += buf.size();
            seq += n;
        }
        t = raw::now_seconds();
    }
    finish_udp(sock, bytes, seq, dropped, t - start);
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
    if (!o.udp)
        return run_tcp(o, sock.fd);
    if (o.segment)
        return run_udp_segmented(o, sock.fd);
    return o.batch ? run_udp_batched(o, sock.fd) : run_udp(o, sock.fd);
}
