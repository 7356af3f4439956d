/* SPDX-License-Identifier: MIT */
// Shared bits of the raw sender and receiver: the limit tarvo3 is measured
// against, so they do the least a sender or receiver can do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace raw {

// A UDP datagram shorter than this marks the end of the sender's run.
constexpr size_t udp_header = 8;

inline double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct options {
    bool udp = false;
    bool use_sendfile = false;
    const char *host = "127.0.0.1";
    int port = 5301;
    double seconds = 10;
    size_t len = 128 * 1024;
    size_t read_len = 0;  // receiver's read size; 0 = len
    int buffer = 0;       // SO_SNDBUF / SO_RCVBUF; 0 = the kernel's autotuning
    int lowat = 0;        // receiver's SO_RCVLOWAT (TCP); 0 = the kernel's 1
    unsigned batch = 0;   // UDP: datagrams per sendmmsg()/recvmmsg(); 0 = write()/recv()
    bool segment = false; // UDP sender: each batch as one UDP_SEGMENT send
};

// The most datagrams one sendmmsg()/recvmmsg() call takes (the kernel's UIO_MAXIOV).
constexpr unsigned max_batch = 1024;
// The most datagrams one UDP_SEGMENT send takes (the kernel's UDP_MAX_SEGMENTS).
constexpr unsigned max_segments = 64;

[[noreturn]] inline void usage(const char *prog)
{
    fprintf(stderr,
            "usage: %s [-u] [-z] [-c host] [-p port] [-t seconds] [-l bytes] [-r bytes]"
            " [-w bytes] [-L bytes] [-m count] [-g]\n"
            "  -u  UDP instead of TCP     -z  sendfile() instead of write() (TCP sender)\n"
            "  -r  receiver's read size (default -l)   -w  socket buffer size\n"
            "  -L  receiver's SO_RCVLOWAT (TCP)        -m  UDP datagrams per"
            " sendmmsg()/recvmmsg()\n"
            "  -g  UDP sender: each batch of -m as one segmented send (UDP_SEGMENT)\n",
            prog);
    exit(2);
}

inline options parse(int argc, char **argv)
{
    options o;
    int c;
    while ((c = getopt(argc, argv, "uzc:p:t:l:r:w:L:m:g")) != -1) {
        switch (c) {
        case 'u': o.udp = true; break;
        case 'z': o.use_sendfile = true; break;
        case 'c': o.host = optarg; break;
        case 'p': o.port = atoi(optarg); break;
        case 't': o.seconds = atof(optarg); break;
        case 'l': o.len = strtoul(optarg, nullptr, 0); break;
        case 'r': o.read_len = strtoul(optarg, nullptr, 0); break;
        case 'w': o.buffer = atoi(optarg); break;
        case 'L': o.lowat = atoi(optarg); break;
        case 'm': o.batch = static_cast<unsigned>(strtoul(optarg, nullptr, 0)); break;
        case 'g': o.segment = true; break;
        default: usage(argv[0]);
        }
    }
    if (o.len < udp_header || o.len > (64u << 20) || o.port <= 0 || o.port > 65535 ||
        o.seconds <= 0 || o.seconds > 3600 || o.read_len > (64u << 20) || o.buffer < 0 ||
        o.lowat < 0 || o.batch > max_batch || (o.batch && o.len > 65535) ||
        (o.segment && (o.batch < 2 || o.batch > max_segments || o.batch * o.len > 65507)))
        usage(argv[0]);
    if (o.read_len == 0)
        o.read_len = o.len;
    return o;
}

// The one result line the benchmark script reads.
inline void print_result(std::string_view side, uint64_t bytes, uint64_t packets,
                         uint64_t lost, double seconds)
{
    printf("{\"side\":\"%.*s\",\"bytes\":%llu,\"packets\":%llu,\"lost\":%llu,"
           "\"seconds\":%.6f}\n",
           static_cast<int>(side.size()), side.data(),
           static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(packets),
           static_cast<unsigned long long>(lost), seconds);
    fflush(stdout);
}

// A fixed socket buffer on both directions, when one was asked for.
inline void set_buffer(int fd, const options &o)
{
    if (o.buffer == 0)
        return;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.buffer, sizeof o.buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.buffer, sizeof o.buffer);
}

// Closes a descriptor when it goes out of scope.
struct fd_guard {
    int fd;
    explicit fd_guard(int f) : fd(f) {}
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace raw
