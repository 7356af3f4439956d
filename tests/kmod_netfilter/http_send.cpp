// SPDX-License-Identifier: MIT
// Carries one request over TCP between two network namespaces.
//
//   http_send SERVER_NETNS ADDR PORT CLIENT_NETNS < request
//
// Listens on ADDR (IPv4 or IPv6), PORT in SERVER_NETNS, connects from CLIENT_NETNS, writes
// standard input as the request in one send, and waits for the server side
// to read it all and for the connection to close. Exits 0 when the server
// received the whole request and the client acknowledged the server's FIN:
// by then every segment of the client has arrived, so whatever counts them
// on the way has counted them all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "test_support/unique_fd.h"
#include "netns.h"

using namespace kmod_netfilter;
using test_support::unique_fd;

namespace {

int fail(const char* what)
{
    std::perror(what);
    return 1;
}

// Generous: a loaded, emulated guest may take seconds for a few segments.
constexpr int wait_ms = 120000;

bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Waits until the socket, past its FIN, has seen the peer acknowledge it.
// Nothing signals that change on the socket itself (it reports a hang-up
// from the moment both sides have sent their FIN), so its state is polled.
bool wait_closed(int fd, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        tcp_info info{};
        socklen_t len = sizeof(info);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) < 0)
            return false;
        if (info.tcpi_state == TCP_CLOSE)
            return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: http_send SERVER_NETNS ADDR PORT CLIENT_NETNS < request\n");
        return 2;
    }
    std::string request{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};

    // ADDR is IPv4 or IPv6.
    sockaddr_storage addr{};
    socklen_t addr_len;
    const uint16_t port = htons(std::atoi(argv[3]));
    auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, argv[2], &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = port;
        addr_len = sizeof(*in4);
    } else if (inet_pton(AF_INET6, argv[2], &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = port;
        addr_len = sizeof(*in6);
    } else {
        std::fprintf(stderr, "http_send: bad address %s\n", argv[2]);
        return 2;
    }
    auto sa = reinterpret_cast<sockaddr*>(&addr);

    if (!enter_netns(argv[1]))
        return fail("http_send: server netns");
    unique_fd listener(socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (!listener || bind(listener.get(), sa, addr_len) < 0 || listen(listener.get(), 1) < 0)
        return fail("http_send: listen");

    if (!enter_netns(argv[4]))
        return fail("http_send: client netns");
    unique_fd client(socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval tv{wait_ms / 1000, 0};
    setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (!client || connect(client.get(), sa, addr_len) < 0)
        return fail("http_send: connect");
    if (send(client.get(), request.data(), request.size(), 0) != ssize_t(request.size()))
        return fail("http_send: send");
    shutdown(client.get(), SHUT_WR);

    if (!wait_readable(listener.get(), wait_ms))
        return fail("http_send: accept timed out");
    unique_fd server(accept(listener.get(), nullptr, nullptr));
    if (!server)
        return fail("http_send: accept");
    size_t received = 0;
    char buf[4096];
    // Bounded: at most the request plus an end of stream, one wait per read.
    for (int reads = 0; reads < 1000 && wait_readable(server.get(), wait_ms); reads++) {
        ssize_t n = read(server.get(), buf, sizeof(buf));
        if (n <= 0)
            break;
        received += n;
    }
    if (received != request.size()) {
        std::fprintf(stderr, "http_send: server got %zu of %zu bytes\n", received, request.size());
        return 1;
    }
    // The client's last segment is its acknowledgement of this FIN.
    shutdown(server.get(), SHUT_WR);
    if (!wait_closed(server.get(), wait_ms)) {
        std::fprintf(stderr, "http_send: the connection did not close\n");
        return 1;
    }
    return 0;
}
