/* SPDX-License-Identifier: MIT */
// Hand-written peers of tarvo3: a control or data connection to its server,
// and a server for its client, each sending and reading exactly what a
// test tells it, with bounded reads.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include "harness.h"

namespace e2e {

constexpr int8_t begin_test = 1;
constexpr int8_t test_running = 2;
constexpr int8_t test_finished = 4;
constexpr int8_t send_parameters = 9;
constexpr int8_t open_streams = 10;
constexpr int8_t swap_results = 13;
constexpr int8_t show_results = 14;
constexpr int8_t refused_busy = -1;
constexpr int8_t server_failure = -2;

// A blocking control connection whose reads give up after a few seconds.
class raw_client {
public:
    // rcvbuf, when given, is the receive buffer to ask for before the
    // connection is made: a small one lets the server's writes fill up.
    raw_client(const char *host, int port, int rcvbuf = 0) : host_(host), port_(port)
    {
        addrinfo hints{}, *ai = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &ai) != 0)
            return;
        fd_ = socket(ai->ai_family, SOCK_STREAM, 0);
        if (rcvbuf > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        if (connect(fd_, ai->ai_addr, ai->ai_addrlen) < 0) {
            close(fd_);
            fd_ = -1;
        }
        freeaddrinfo(ai);
    }
    ~raw_client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;

    bool connected() const { return fd_ >= 0; }
    // The port of this end, as the server sees it.
    int local_port() const
    {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return 0;
        return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    }
    // Closes with a reset instead of an orderly close.
    void reset()
    {
        const linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd_);
        fd_ = -1;
    }
    const char *host() const { return host_; }
    int port() const { return port_; }
    bool send(const void *data, size_t len)
    {
        return ::send(fd_, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
    }
    bool send(const std::string &s) { return send(s.data(), s.size()); }
    bool send_length(uint32_t len)
    {
        const uint32_t be = htonl(len);
        return send(&be, sizeof be);
    }
    bool send_document(const std::string &json)
    {
        return send_length(static_cast<uint32_t>(json.size())) && send(json);
    }
    // Reads exactly len bytes; false on end of file, failure or time-out.
    bool read(void *buf, size_t len, std::chrono::milliseconds limit = 5s)
    {
        auto *p = static_cast<char *>(buf);
        const auto deadline = clock::now() + limit;
        while (len > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t n = ::read(fd_, p, len);
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    int8_t read_state(std::chrono::milliseconds limit = 5s)
    {
        int8_t s = 0;
        return read(&s, 1, limit) ? s : 0;
    }
    // True when the server closes the connection within the limit.
    bool closed_by_server(std::chrono::milliseconds limit = 5s)
    {
        char c;
        const auto deadline = clock::now() + limit;
        while (clock::now() < deadline) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                const ssize_t n = ::read(fd_, &c, 1);
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }
    // Connects, sends a cookie and waits for the request for parameters.
    bool greet()
    {
        return connected() && send(cookie.c_str(), cookie.size() + 1) &&
               read_state() == send_parameters;
    }
    // Sends one byte of text every pause until the server closes the
    // connection; true when it did so within the limit.
    bool trickle(const std::string &text, std::chrono::milliseconds pause,
                 std::chrono::milliseconds limit)
    {
        const auto deadline = clock::now() + limit;
        for (size_t i = 0; clock::now() < deadline; ++i) {
            if (!send(&text[i % text.size()], 1))
                return true;
            if (closed_by_server(pause))
                return true;
        }
        return false;
    }

    static inline const std::string cookie = std::string(36, 'h');

private:
    const char *host_;
    int port_;
    int fd_ = -1;
};

// A server of the test's own on loopback that plays a script and then
// keeps its connections open.
class fake_server {
public:
    fake_server()
    {
        port_ = free_port();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 8) != 0)
            ADD_FAILURE() << "no listener";
    }
    ~fake_server()
    {
        for (int fd : accepted_)
            close(fd);
        close(listener_);
    }
    fake_server(const fake_server &) = delete;
    fake_server &operator=(const fake_server &) = delete;

    int port() const { return port_; }
    // The next connection and its 37-byte cookie, or -1.
    int accept_with_cookie(std::chrono::milliseconds limit = 10s)
    {
        pollfd pfd{listener_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(limit.count())) != 1)
            return -1;
        const int fd = accept(listener_, nullptr, nullptr);
        accepted_.push_back(fd);
        char cookie[37];
        return read_all(fd, cookie, sizeof cookie) ? fd : -1;
    }
    static bool read_all(int fd, void *buf, size_t len, std::chrono::milliseconds limit = 10s)
    {
        auto *p = static_cast<char *>(buf);
        const auto deadline = clock::now() + limit;
        while (len > 0 && clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) != 1)
                continue;
            const ssize_t n = read(fd, p, len);
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return len == 0;
    }
    static bool send_state(int fd, int8_t state) { return write(fd, &state, 1) == 1; }
    // Reads the parameter document.
    static bool read_document(int fd)
    {
        uint32_t len;
        if (!read_all(fd, &len, sizeof len))
            return false;
        std::string doc(ntohl(len), '\0');
        return read_all(fd, doc.data(), doc.size());
    }
    // Reads state bytes until one is state.
    static bool await_state(int fd, int8_t state, std::chrono::milliseconds limit = 20s)
    {
        int8_t got = 0;
        const auto deadline = clock::now() + limit;
        while (clock::now() < deadline)
            if (read_all(fd, &got, 1, 1s) && got == state)
                return true;
        return false;
    }

private:
    int port_ = 0;
    int listener_ = -1;
    std::vector<int> accepted_;
};

} // namespace e2e
