/* SPDX-License-Identifier: MIT */
// Shared pieces of the engine tests: a test record that frees itself and
// loopback TCP connections to build streams on.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol.h"
#include "stream.h"
#include "test.h"

// The record of one side of a test, with its defaults and a role.
struct engine_test {
    test *t;
    explicit engine_test(char role = 'c')
    {
        t = test_create();
        test_set_defaults(t);
        t->role = role;
        t->sender = role == 'c';
        update_retransmit_reporting(t);
        t->output = tmpfile();
    }
    ~engine_test()
    {
        // Streams leave their sockets to their owner: here the pairs.
        if (t->output && t->output != stdout)
            fclose(t->output);
        t->output = stdout;
        test_destroy(t);
    }
    engine_test(const engine_test &) = delete;
    engine_test &operator=(const engine_test &) = delete;
    test *operator->() { return t; }
};

// A connected loopback TCP pair: first is the connecting end.
struct tcp_pair {
    int a = -1;
    int b = -1;
    tcp_pair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 &&
            listen(l, 1) == 0 &&
            getsockname(l, reinterpret_cast<sockaddr *>(&sin), &len) == 0) {
            a = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(a, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0)
                b = accept(l, nullptr, nullptr);
        }
        close(l);
    }
    ~tcp_pair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    tcp_pair(const tcp_pair &) = delete;
    tcp_pair &operator=(const tcp_pair &) = delete;
};

// Everything readable on fd until it has been quiet for a moment.
inline std::string drain(int fd, int quiet_ms = 100)
{
    std::string out;
    char buf[65536];
    for (int rounds = 0; rounds < 100000; ++rounds) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, quiet_ms * 1000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}
