// SPDX-License-Identifier: MIT
// receive_results on an arbitrary results document, as the client and as
// the server read it, into a test with three streams.
//
// The first input byte picks the reader: bit 0 the server's side, bit 1 a
// sending side, bit 2 --get-server-output, bit 3 the rest goes on the wire
// as it is instead of framed with its own length.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ctrl_channel.h"
#include "fuzz_input.h"
#include "stream.h"
#include "test.h"

namespace {

constexpr size_t kMaxDocument = 128 * 1024;  // well inside a socket buffer

test *make_test(char role)
{
    test *t = test_create();
    if (!t || test_set_defaults(t) < 0)
        __builtin_trap();
    t->role = role;
    // Streams as both drivers number them; no sockets or buffers behind them.
    stream **tail = &t->streams;
    for (int id : {1, 3, 4}) {
        stream *sp = new stream{};
        sp->test = t;
        sp->settings = t->settings;
        sp->result = new stream_result{};
        sp->id = id;
        sp->socket = -1;
        sp->buffer_fd = -1;
        sp->diskfile_fd = -1;
        *tail = sp;
        tail = &sp->next;
    }
    return t;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static test *client = make_test('c');
    static test *server = make_test('s');

    fuzz_input in(data, size);
    const uint8_t mode = in.take<uint8_t>();
    const std::string doc = in.rest();
    if (doc.size() > kMaxDocument)
        return 0;

    test *t = mode & 1 ? server : client;
    t->sender = mode & 2 ? 1 : 0;
    t->get_server_output = mode & 4 ? 1 : 0;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return 0;
    const int buffer = 4 * static_cast<int>(kMaxDocument);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (!(mode & 8)) {
        const uint32_t prefix = htonl(static_cast<uint32_t>(doc.size()));
        write_all(sv[1], reinterpret_cast<const char *>(&prefix), sizeof prefix);
    }
    write_all(sv[1], doc.data(), doc.size());
    close(sv[1]);  // a frame cut short ends at the peer's close

    t->control_socket = sv[0];
    receive_results(t);
    close(sv[0]);
    t->control_socket = -1;
    return 0;
}
