// SPDX-License-Identifier: MIT
#include "net/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "test_support/unique_fd.h"
#include "test_support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::unique_fd;
using test_support::wait_until;

int local_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0)
        return -1;
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

int int_option(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    if (getsockopt(fd, level, name, &v, &len) < 0)
        return -1;
    return v;
}

bool host_has_ipv6()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A connected TCP pair over loopback, made with the functions under test.
struct tcp_pair {
    unique_fd client, server;

    explicit tcp_pair(int family = AF_INET, const char *host = "127.0.0.1")
    {
        unique_fd listener(open_server_socket(family, SOCK_STREAM, host, 0));
        if (listener.get() < 0)
            return;
        client.reset(open_client_socket(family, SOCK_STREAM, nullptr, 0, host,
                                        local_port(listener.get())));
        server.reset(accept(listener.get(), nullptr, nullptr));
    }
    bool ok() const { return client.get() >= 0 && server.get() >= 0; }
};

// Closes fd so that the peer sees a reset instead of an orderly end.
void abort_connection(unique_fd &fd)
{
    linger l{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

void shrink_buffers(int fd)
{
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

TEST(OpenSockets, Ipv4ClientAndServerOnLoopback)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok()) << strerror(errno);
    EXPECT_EQ(socket_family(p.client.get()), AF_INET);
    EXPECT_EQ(write_full(p.client.get(), "ping", 4), 4);
    char buf[4];
    EXPECT_EQ(read_full(p.server.get(), buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST(OpenSockets, Ipv6ClientAndServerOnLoopback)
{
    if (!host_has_ipv6())
        GTEST_SKIP() << "no IPv6 on this host";
    tcp_pair p(AF_INET6, "::1");
    ASSERT_TRUE(p.ok()) << strerror(errno);
    EXPECT_EQ(socket_family(p.client.get()), AF_INET6);
    EXPECT_EQ(write_full(p.server.get(), "pong", 4), 4);
    char buf[4];
    EXPECT_EQ(read_full(p.client.get(), buf, 4), 4);
}

TEST(OpenSockets, ServerFamilyAndV6Only)
{
    if (!host_has_ipv6())
        GTEST_SKIP() << "no IPv6 on this host";
    // No host, no family: one IPv6 socket that also takes IPv4 peers.
    unique_fd any(open_server_socket(AF_UNSPEC, SOCK_STREAM, nullptr, 0));
    ASSERT_GE(any.get(), 0);
    EXPECT_EQ(socket_family(any.get()), AF_INET6);
    EXPECT_EQ(int_option(any.get(), IPPROTO_IPV6, IPV6_V6ONLY), 0);
    unique_fd v4peer(open_client_socket(AF_INET, SOCK_STREAM, nullptr, 0, "127.0.0.1",
                                        local_port(any.get())));
    EXPECT_GE(v4peer.get(), 0) << strerror(errno);

    unique_fd v6(open_server_socket(AF_INET6, SOCK_STREAM, nullptr, 0));
    ASSERT_GE(v6.get(), 0);
    EXPECT_EQ(int_option(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY), 1);
    unique_fd refused(open_client_socket(AF_INET, SOCK_STREAM, nullptr, 0, "127.0.0.1",
                                         local_port(v6.get())));
    EXPECT_LT(refused.get(), 0);
}

TEST(OpenSockets, StreamListensDatagramDoesNot)
{
    unique_fd tcp(open_server_socket(AF_INET, SOCK_STREAM, nullptr, 0));
    unique_fd udp(open_server_socket(AF_INET, SOCK_DGRAM, nullptr, 0));
    ASSERT_GE(tcp.get(), 0);
    ASSERT_GE(udp.get(), 0);
    EXPECT_EQ(socket_family(tcp.get()), AF_INET);
    EXPECT_EQ(int_option(tcp.get(), SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_EQ(int_option(udp.get(), SOL_SOCKET, SO_ACCEPTCONN), 0);
    EXPECT_EQ(int_option(tcp.get(), SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(int_option(udp.get(), SOL_SOCKET, SO_TYPE), SOCK_DGRAM);

    // A connected UDP client to it: a datagram arrives.
    unique_fd client(open_client_socket(AF_INET, SOCK_DGRAM, nullptr, 0, "127.0.0.1",
                                        local_port(udp.get())));
    ASSERT_GE(client.get(), 0);
    EXPECT_EQ(write_full(client.get(), "dgram", 5), 5);
    char buf[16];
    EXPECT_EQ(read_full(udp.get(), buf, 5), 5);
}

TEST(OpenSockets, ClientBindsOnlyWithALocalHost)
{
    unique_fd udp(open_server_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
    ASSERT_GE(udp.get(), 0);
    const int server_port = local_port(udp.get());

    // A free port to ask for.
    unique_fd probe(open_server_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
    const int wanted = local_port(probe.get());
    probe.reset();

    unique_fd bound(open_client_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", wanted,
                                       "127.0.0.1", server_port));
    ASSERT_GE(bound.get(), 0) << strerror(errno);
    EXPECT_EQ(local_port(bound.get()), wanted);
    bound.reset();

    // The port alone is ignored: the kernel picks one on connect.
    unique_fd unbound(open_client_socket(AF_INET, SOCK_DGRAM, nullptr, wanted,
                                         "127.0.0.1", server_port));
    ASSERT_GE(unbound.get(), 0);
    EXPECT_NE(local_port(unbound.get()), wanted);
}

TEST(OpenSockets, FailuresReturnMinusOneWithTheCallsErrno)
{
    // Nobody listens on a port just released.
    unique_fd probe(open_server_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
    const int port = local_port(probe.get());
    probe.reset();
    errno = 0;
    EXPECT_EQ(open_client_socket(AF_INET, SOCK_STREAM, nullptr, 0, "127.0.0.1", port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    unique_fd taken(open_server_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
    errno = 0;
    EXPECT_EQ(open_server_socket(AF_INET, SOCK_STREAM, "127.0.0.1", local_port(taken.get())), -1);
    EXPECT_EQ(errno, EADDRINUSE);

    // Ports that do not fit in 16 bits are refused, not truncated.
    for (int bad : {-1, 65536, 123456}) {
        errno = 0;
        EXPECT_EQ(open_server_socket(AF_INET, SOCK_STREAM, nullptr, bad), -1) << bad;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(open_client_socket(AF_INET, SOCK_STREAM, nullptr, 0, "127.0.0.1", bad), -1);
    }
}

TEST(TransferLoops, ZeroCountMakesNoSystemCall)
{
    // On an invalid descriptor any call would fail hard.
    char buf[1];
    EXPECT_EQ(read_full(-1, buf, 0), 0);
    EXPECT_EQ(write_full(-1, buf, 0), 0);
    EXPECT_EQ(sendfile_full(-1, -1, 0), 0);
    EXPECT_EQ(read_full(-1, buf, 1), IO_HARD_FAILURE);
    EXPECT_EQ(write_full(-1, buf, 1), IO_HARD_FAILURE);
    EXPECT_EQ(sendfile_full(-1, -1, 1), IO_HARD_FAILURE);
    EXPECT_EQ(read_full(0, buf, -1), IO_HARD_FAILURE);
    EXPECT_EQ(write_full(1, buf, -1), IO_HARD_FAILURE);
}

TEST(TransferLoops, ReadStopsAtEndOfFile)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(write_full(p.client.get(), "abc", 3), 3);
    p.client.reset();
    char buf[4];
    EXPECT_EQ(read_full(p.server.get(), buf, 4), 3);
    EXPECT_EQ(read_full(p.server.get(), buf, 4), 0);
}

TEST(TransferLoops, ReadWithNothingPendingOnNonBlockingSocket)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(set_socket_nonblocking(p.server.get(), true), 0);
    char buf[8];
    EXPECT_EQ(read_full(p.server.get(), buf, sizeof buf), 0);
    ASSERT_EQ(write_full(p.client.get(), "xy", 2), 2);
    // Let the bytes cross loopback.
    ASSERT_TRUE(wait_until([&] { return recv(p.server.get(), buf, 1, MSG_PEEK) > 0; }, 10s));
    EXPECT_EQ(read_full(p.server.get(), buf, sizeof buf), 2);
}

TEST(TransferLoops, FullSendBufferIsSoftForWriteAndSendfile)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    shrink_buffers(p.client.get());
    shrink_buffers(p.server.get());
    ASSERT_EQ(set_socket_nonblocking(p.client.get(), true), 0);

    std::vector<char> block(65536, 'z');
    const int size = static_cast<int>(block.size());
    // Fill the buffers: a call that fills up part way returns what it
    // wrote, and a call on a full buffer returns 0, never an error.
    bool partial = false;
    int r = size;
    for (int i = 0; i < 1000 && r != 0; ++i) {
        r = write_full(p.client.get(), block.data(), size);
        ASSERT_GE(r, 0);
        partial = partial || r < size;
    }
    EXPECT_TRUE(partial);
    EXPECT_EQ(r, 0);

    // sendfile_full on the full buffer: nothing sent is -1.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(block.data(), 1, block.size(), f), block.size());
    fflush(f);
    for (int i = 0; i < 100 && r != IO_SOFT_FAILURE; ++i) {
        r = sendfile_full(fileno(f), p.client.get(), 1024);
        ASSERT_TRUE(r == IO_SOFT_FAILURE || (r >= 0 && r <= 1024)) << r;
    }
    EXPECT_EQ(r, IO_SOFT_FAILURE);
    fclose(f);
}

TEST(TransferLoops, LostConnectionIsHardAndRaisesNoSignal)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    abort_connection(p.server);
    char buf[1024] = {};
    int r = 0;
    // The first write may still be accepted locally before the reset lands.
    wait_until([&] { return (r = write_full(p.client.get(), buf, sizeof buf)) < 0; }, 10s);
    EXPECT_EQ(r, IO_HARD_FAILURE);

    tcp_pair q;
    ASSERT_TRUE(q.ok());
    ASSERT_EQ(write_full(q.server.get(), "data", 4), 4);
    ASSERT_EQ(set_socket_nonblocking(q.server.get(), true), 0);
    abort_connection(q.client);
    wait_until([&] { return (r = read_full(q.server.get(), buf, 4)) < 0; }, 10s);
    EXPECT_EQ(r, IO_HARD_FAILURE);
}

TEST(TransferLoops, SendfileSendsTheFileStartEachTime)
{
    std::vector<char> content(100000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
    fflush(f);
    const int file = fileno(f);
    ASSERT_EQ(lseek(file, 5, SEEK_SET), 5);

    tcp_pair p;
    ASSERT_TRUE(p.ok());
    const int count = 30000;
    EXPECT_EQ(sendfile_full(file, p.client.get(), count), count);
    EXPECT_EQ(sendfile_full(file, p.client.get(), count), count);
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 5);  // file position untouched

    std::vector<char> got(2 * count);
    ASSERT_EQ(read_full(p.server.get(), got.data(), 2 * count), 2 * count);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, content.begin()));
    EXPECT_TRUE(std::equal(got.begin() + count, got.end(), content.begin()));
    fclose(f);
}

TEST(SocketHelpers, NonBlockingSwitch)
{
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    const int fd = p.client.get();
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(set_socket_nonblocking(fd, true), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(set_socket_nonblocking(fd, true), 0);
    EXPECT_EQ(set_socket_nonblocking(fd, false), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(set_socket_nonblocking(-1, true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("fcntl(F_GETFL): ", 0), 0u);
}

TEST(SocketHelpers, FamilyOfNonSocketIsMinusOne)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(socket_family(fds[0]), -1);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(socket_family(-1), -1);
}

TEST(SocketHelpers, SelectSetTakesOnlyDescriptorsItCanHold)
{
    fd_set set;
    FD_ZERO(&set);
    int max_fd = 2;
    EXPECT_TRUE(select_set_add(7, &set, &max_fd));
    EXPECT_TRUE(FD_ISSET(7, &set));
    EXPECT_EQ(max_fd, 7);
    EXPECT_TRUE(select_set_add(3, &set, &max_fd));
    EXPECT_EQ(max_fd, 7);
    EXPECT_TRUE(select_set_add(FD_SETSIZE - 1, &set, &max_fd));
    EXPECT_EQ(max_fd, FD_SETSIZE - 1);

    max_fd = 7;
    EXPECT_FALSE(select_set_add(FD_SETSIZE, &set, &max_fd));
    EXPECT_FALSE(select_set_add(INT_MAX, &set, &max_fd));
    EXPECT_FALSE(select_set_add(-1, &set, &max_fd));
    EXPECT_EQ(max_fd, 7);

    select_set_remove(7, &set);
    select_set_remove(FD_SETSIZE + 5, &set);  // out of range: ignored
    EXPECT_FALSE(FD_ISSET(7, &set));
    EXPECT_TRUE(FD_ISSET(3, &set));
}

TEST(TcpInfo, SnapshotOfAConnectedSocket)
{
    EXPECT_TRUE(tcp_info_supported());
    EXPECT_TRUE(tcp_retransmits_supported());
    EXPECT_TRUE(sendfile_supported());

    tcp_pair p;
    ASSERT_TRUE(p.ok());
    tcp_info_snapshot snap{};
    ASSERT_EQ(tcp_info_read(p.client.get(), &snap), 0);
    EXPECT_GT(tcp_info_cwnd_bytes(&snap), 0u);
    EXPECT_EQ(tcp_info_cwnd_bytes(&snap), snap.info.tcpi_snd_cwnd * snap.info.tcpi_snd_mss);
    EXPECT_EQ(tcp_info_total_retransmits(&snap), 0u);
}

TEST(TcpInfo, FailedReadKeepsThePreviousSnapshot)
{
    unique_fd udp(socket(AF_INET, SOCK_DGRAM, 0));
    tcp_info_snapshot snap{};
    memset(snap.raw, 0x5a, sizeof snap.raw);
    EXPECT_EQ(tcp_info_read(udp.get(), &snap), -1);
    for (unsigned char b : snap.raw)
        ASSERT_EQ(b, 0x5a);
}

TEST(TcpInfo, AccessorsAndDebugLine)
{
    tcp_info_snapshot snap{};
    snap.info.tcpi_snd_cwnd = 0x10000;
    snap.info.tcpi_snd_mss = 0x10001;  // product wraps at 2^32
    snap.info.tcpi_rtt = 1234;
    snap.info.tcpi_total_retrans = 9;
    EXPECT_EQ(tcp_info_cwnd_bytes(&snap), 0x10000u);
    EXPECT_EQ(tcp_info_rtt(&snap), 1234u);
    EXPECT_EQ(tcp_info_total_retransmits(&snap), 9u);

    snap.info.tcpi_snd_cwnd = 10;
    snap.info.tcpi_snd_mss = 1448;
    testing::internal::CaptureStdout();
    tcp_info_print_debug(&snap);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tcpi_snd_cwnd 10 tcpi_snd_mss 1448 tcpi_rtt 1234\n");
}

} // namespace
