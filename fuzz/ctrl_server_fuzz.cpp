// SPDX-License-Identifier: MIT
// A real server on loopback reads arbitrary bytes from its control
// connection: the cookie, state bytes and the length-prefixed parameter and
// results documents, applied to its test record with its limits in force.
//
// The server runs its usual loop of one test after another on a thread of
// its own; each input is one client that connects, sends the input and
// closes its side. The server must end that test within seconds, and its
// descriptors must not grow from test to test.
//
// A few byte values of the input act instead of being sent, so that a
// client can trickle, hold, open data connections and send documents far
// larger than an input (see play()).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "options.h"
#include "server.h"
#include "test.h"

namespace {

// A closed client ends its test long before; one that holds or trickles is
// dropped at the server's deadlines, which this leaves room for.
constexpr int kEndSeconds = 30;

// A loopback address of this run's own (all of 127/8 is loopback), so that
// no other program's client reaches the server by chance.
sockaddr_in address{};
int port = 0;
sem_t go, done;
FILE *server_output = nullptr;  // the current test's, for a failure report
pid_t server_tid = 0;

int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address;
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        __builtin_trap();
    close(s);
    return ntohs(a.sin_port);
}

void serve()
{
    test *t = test_create();
    if (!t || test_set_defaults(t) < 0)
        __builtin_trap();
    std::string port_text = std::to_string(port);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    char prog[] = "tarvo3", s[] = "-s", p[] = "-p", b[] = "-B";
    char *argv[] = {prog, s, p, port_text.data(), b, host, nullptr};
    if (parse_command_line(t, 6, argv) < 0)
        __builtin_trap();
    server_output = tmpfile();
    t->output = server_output;
    server_tid = gettid();
    for (;;) {
        sem_wait(&go);
        rewind(server_output);
        ftruncate(fileno(server_output), 0);
        if (server_run(t) == -2)
            __builtin_trap();  // the listener could not be opened again
        // The server keeps its listener from test to test; here each input
        // gets one of its own, so that an input's stray connections (data
        // connections that reached the control listener) do not become
        // the next input's client.
        if (t->listen_socket >= 0)
            close(t->listen_socket);
        t->listen_socket = -1;
        test_clear_for_next(t);
        sem_post(&done);
    }
}

// What the server printed in this test and where its thread waits.
void report_server()
{
    fflush(server_output);
    rewind(server_output);
    char line[512];
    while (fgets(line, sizeof line, server_output))
        fprintf(stderr, "server: %s", line);
    const std::string task = "/proc/self/task/" + std::to_string(server_tid);
    for (const char *item : {"/wchan", "/stat"}) {
        if (FILE *f = fopen((task + item).c_str(), "r")) {
            if (fgets(line, sizeof line, f))
                fprintf(stderr, "server thread %s: %s\n", item + 1, line);
            fclose(f);
        }
    }
}

int connect_server()
{
    sockaddr_in a = address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The server opens its listener afresh for every test; on a loaded
    // machine that may take a while.
    const time_t deadline = time(nullptr) + kEndSeconds;
    do {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c < 0)
            return -1;
        int err = connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
        // libFuzzer's time-out alarm may interrupt the connect, which then
        // goes on by itself: its outcome is the socket's error once it is
        // writable. Closing it instead would leave the server a client.
        if (err == EINTR) {
            pollfd pfd{c, POLLOUT, 0};
            int ready = -1;
            for (int tries = 0; tries < 100 && ready < 0; tries++)
                ready = poll(&pfd, 1, 1000);
            socklen_t len = sizeof err;
            if (ready <= 0)
                err = ETIMEDOUT;
            else if (getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                err = errno;
        }
        if (err == 0)
            return c;
        close(c);
        if (err != ECONNREFUSED) {
            errno = err;
            return -1;
        }
        usleep(200);
    } while (time(nullptr) < deadline);
    return -1;
}

int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Sends what it can and reads until the server closes, both bounded in time.
void talk(int c, const uint8_t *data, size_t size)
{
    const time_t deadline = time(nullptr) + kEndSeconds;
    bool shut = false;
    while (time(nullptr) < deadline) {
        pollfd pfd{c, POLLIN, 0};
        if (size)
            pfd.events |= POLLOUT;
        else if (!shut) {
            shutdown(c, SHUT_WR);
            shut = true;
        }
        if (poll(&pfd, 1, 100) < 0 && errno != EINTR)
            return;
        if (pfd.revents & POLLIN) {
            char buf[4096];
            const ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
        if (pfd.revents & POLLOUT) {
            const ssize_t w = send(c, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                size = 0;  // the server has gone; what is left stays unsent
            else if (w > 0) {
                data += w;
                size -= static_cast<size_t>(w);
            }
        }
        if (pfd.revents & (POLLERR | POLLHUP))
            return;
    }
}

// The escapes of play(). An escape byte is also an ordinary one when no
// action fits after it.
constexpr uint8_t kPause = 0xF5;      // n: wait n * 20 ms
constexpr uint8_t kTrickle = 0xF6;    // n: the next n bytes one by one, 20 ms apart
constexpr uint8_t kData = 0xF7;       // open a data connection sending this client's cookie
constexpr uint8_t kLarge = 0xF8;      // a b c d: a frame of that length (at most 4 MiB) of [0,0,...]
constexpr int kMaxWaitMs = 8000;      // pauses and trickles of one input, in all
constexpr int kMaxDataConnections = 8;
constexpr uint32_t kMaxLarge = 4u << 20;

// Sends all of data within the time left; false once the server has gone.
bool send_bounded(int c, const uint8_t *data, size_t size)
{
    const time_t deadline = time(nullptr) + kEndSeconds;
    while (size && time(nullptr) < deadline) {
        pollfd pfd{c, POLLOUT, 0};
        if (poll(&pfd, 1, 100) < 0 && errno != EINTR)
            return false;
        if (pfd.revents & (POLLERR | POLLHUP))
            return false;
        if (!(pfd.revents & POLLOUT))
            continue;
        const ssize_t w = send(c, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (w > 0) {
            data += w;
            size -= static_cast<size_t>(w);
        }
    }
    return size == 0;
}

void pause_ms(int ms, int *budget)
{
    ms = ms < *budget ? ms : *budget;
    *budget -= ms;
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000);
}

// Plays the input on connection c: plain bytes are sent, escapes act.
// Data connections stay open until the input is over.
void play(int c, const uint8_t *data, size_t size)
{
    int budget = kMaxWaitMs;
    int data_fds[kMaxDataConnections];
    int data_count = 0;
    size_t i = 0, plain = 0;
    auto flush = [&](size_t upto) {
        bool ok = upto <= plain || send_bounded(c, data + plain, upto - plain);
        plain = upto;
        return ok;
    };
    bool alive = true;
    while (alive && i < size) {
        const uint8_t b = data[i];
        if (b == kPause && i + 1 < size) {
            alive = flush(i);
            pause_ms(data[i + 1] * 20, &budget);
            i += 2;
        } else if (b == kTrickle && i + 1 < size) {
            alive = flush(i);
            const size_t n = data[i + 1];
            i += 2;
            for (size_t k = 0; alive && k < n && i < size; ++k, ++i) {
                alive = send_bounded(c, data + i, 1);
                pause_ms(20, &budget);
            }
        } else if (b == kData && data_count < kMaxDataConnections) {
            alive = flush(i);
            const int d = connect_server();
            if (d >= 0) {
                char cookie[37] = {};
                memcpy(cookie, data, size < 36 ? size : 36);
                send(d, cookie, sizeof cookie, MSG_NOSIGNAL | MSG_DONTWAIT);
                data_fds[data_count++] = d;
            }
            i += 1;
        } else if (b == kLarge && i + 4 < size) {
            alive = flush(i);
            uint32_t length = (uint32_t{data[i + 1]} << 24) | (uint32_t{data[i + 2]} << 16) |
                              (uint32_t{data[i + 3]} << 8) | data[i + 4];
            length = length > kMaxLarge ? kMaxLarge : length;
            std::string doc(length, ',');
            if (length > 0)
                doc.front() = '[';
            for (size_t k = 1; k < doc.size(); k += 2)
                doc[k] = '0';
            if (length > 1)
                doc.back() = ']';
            const uint32_t prefix = htonl(length);
            alive = send_bounded(c, reinterpret_cast<const uint8_t *>(&prefix), 4) &&
                    send_bounded(c, reinterpret_cast<const uint8_t *>(doc.data()), doc.size());
            i += 5;
        } else {
            i += 1;
            continue;
        }
        plain = i;
    }
    if (alive)
        flush(size);
    talk(c, nullptr, 0);
    for (int k = 0; k < data_count; ++k)
        close(data_fds[k]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    stdout = fopen("/dev/null", "w");  // the server's own warnings
    const uint32_t mix = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000000u | ((mix % 0xFFFFFEu) + 1));  // never 127.0.0.0
    port = free_port();
    sem_init(&go, 0, 0);
    sem_init(&done, 0, 0);
    std::thread(serve).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int runs = 0, baseline = 0;

    sem_post(&go);
    const int c = connect_server();
    if (c < 0) {
        perror("no server listening for the next test");
        report_server();
        __builtin_trap();
    }
    play(c, data, size);
    close(c);

    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kEndSeconds;
    while (sem_timedwait(&done, &until) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "server still in a test %d s after its client closed\n", kEndSeconds);
            report_server();
            __builtin_trap();
        }
    }

    if (++runs == 50)
        baseline = open_descriptors();
    else if (runs > 50 && runs % 500 == 0 && open_descriptors() > baseline + 8) {
        fprintf(stderr, "server descriptors grew from %d to %d\n", baseline, open_descriptors());
        __builtin_trap();
    }
    return 0;
}
