// SPDX-License-Identifier: MIT
// HTTP peer for the ct_dpi_verdict guest tests: the carrier of URLs.
//
//   http_peer serve ADDR PORT [SECONDS]      answer every request with 200
//   http_peer session ADDR PORT HOST         one keep-alive connection: one
//                                            GET per path read from stdin,
//                                            "ok PATH" printed per response
//   http_peer storm ADDR PORT HOST PATH PARALLEL COUNT SECONDS
//                                            short connections, PARALLEL at a
//                                            time, one GET each, until COUNT
//                                            have ended and SECONDS have passed
//
// Every request goes out in one write, so that one segment carries its
// request line and Host header. A request waits for its answer as long as a
// busy or debugging guest may take (io_timeout_s); a server connection lasts
// until its client closes it or the server's time is up, however long the
// client stays quiet between requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/unique_fd.h"

namespace {

using test_support::unique_fd;

// A bound for hangs, not a measure of speed: an answer comes long before.
constexpr int io_timeout_s = 300;
constexpr int max_clients = 256;
const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";

bool make_addr(const char* host, const char* port, sockaddr_in& sa)
{
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    return inet_pton(AF_INET, host, &sa.sin_addr) == 1;
}

void set_timeouts(int fd, int seconds = io_timeout_s)
{
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool send_all(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one message (headers and a Content-Length body) into out; the bytes
// after it stay in buf for the next call.
bool read_message(int fd, std::string& buf, std::string& out)
{
    char chunk[2048];
    for (;;) {
        auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t body = 0;
            auto cl = buf.find("Content-Length:");
            if (cl != std::string::npos && cl < end)
                body = std::strtoul(buf.c_str() + cl + 15, nullptr, 10);
            if (buf.size() >= end + 4 + body) {
                out = buf.substr(0, end + 4 + body);
                buf.erase(0, end + 4 + body);
                return true;
            }
        }
        if (buf.size() > 65536)
            return false;
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
}

std::string request(const std::string& host, const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: http_peer\r\n\r\n";
}

unique_fd connect_to(const sockaddr_in& sa)
{
    unique_fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (!fd)
        return fd;
    set_timeouts(fd.get());
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) < 0)
        return unique_fd();
    return fd;
}

int serve(const sockaddr_in& sa, int seconds)
{
    unique_fd lfd(socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    if (!lfd || setsockopt(lfd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 ||
        bind(lfd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) < 0 ||
        listen(lfd.get(), 128) < 0) {
        std::perror("http_peer: listen");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    // Static: the detached connection threads may outlive this frame.
    static std::atomic<int> clients{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{lfd.get(), POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        unique_fd cfd(accept(lfd.get(), nullptr, nullptr));
        if (!cfd)
            continue;
        if (clients.load() >= max_clients)
            continue;  // closes it
        clients++;
        // Idle keep-alive connections wait for the client, up to the
        // server's end.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            end - std::chrono::steady_clock::now());
        std::thread([fd = std::move(cfd), left]() {
            set_timeouts(fd.get(), static_cast<int>(std::max<long long>(left.count(), 1)));
            std::string buf, msg;
            while (read_message(fd.get(), buf, msg) && send_all(fd.get(), response)) {
            }
            clients--;
        }).detach();
    }
    // Let the last connections finish (bounded).
    for (int i = 0; i < 10 * 30 && clients.load() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

int session(const sockaddr_in& sa, const std::string& host)
{
    unique_fd fd = connect_to(sa);
    if (!fd) {
        std::perror("http_peer: connect");
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    std::string buf, msg, path;
    while (std::getline(std::cin, path)) {
        if (path.empty())
            continue;
        if (!send_all(fd.get(), request(host, path)) || !read_message(fd.get(), buf, msg)) {
            std::printf("fail %s\n", path.c_str());
            return 1;
        }
        std::printf("ok %s\n", path.c_str());
        std::fflush(stdout);
    }
    return 0;
}

int storm(const sockaddr_in& sa, const std::string& host, const std::string& path, int parallel,
          long count, int seconds)
{
    std::atomic<long> done{0}, failed{0}, started{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::string req = request(host, path);
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel; i++) {
        workers.emplace_back([&]() {
            std::string buf, msg;
            // COUNT connections however slow the guest, and more while
            // SECONDS last.
            while (started++ < count || std::chrono::steady_clock::now() < end) {
                unique_fd fd = connect_to(sa);
                buf.clear();
                if (fd && send_all(fd.get(), req) && read_message(fd.get(), buf, msg))
                    done++;
                else
                    failed++;
            }
        });
    }
    for (auto& t : workers)
        t.join();
    std::printf("connections=%ld failures=%ld\n", done.load(), failed.load());
    return 0;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: http_peer serve ADDR PORT [SECONDS]\n"
                 "       http_peer session ADDR PORT HOST\n"
                 "       http_peer storm ADDR PORT HOST PATH PARALLEL COUNT SECONDS\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc < 4)
        usage();
    std::string mode = argv[1];
    sockaddr_in sa;
    if (!make_addr(argv[2], argv[3], sa))
        usage();
    if (mode == "serve")
        return serve(sa, argc > 4 ? std::atoi(argv[4]) : 120);
    if (mode == "session" && argc == 5)
        return session(sa, argv[4]);
    if (mode == "storm" && argc == 9) {
        int parallel = std::atoi(argv[6]), seconds = std::atoi(argv[8]);
        long count = std::atol(argv[7]);
        if (parallel < 1 || parallel > 64 || count < 1 || count > 1000000 || seconds < 0)
            usage();
        return storm(sa, argv[4], argv[5], parallel, count, seconds);
    }
    usage();
}
