// SPDX-License-Identifier: MIT
// The UDP protocol: header bytes, the receiver's counters and jitter, and
// the connect exchange between real sockets on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

#include "captured_output.h"
#include "errors.h"
#include "net/net.h"
#include "json_report.h"
#include "protocol.h"
#include "stream.h"
#include "data_passes.h"
#include "test.h"
#include "udp.h"
#include "udp_datagram.h"

namespace {

// ---- Header ---------------------------------------------------------------

struct header_case {
    bool wide;
    uint32_t seq;
    std::vector<uint8_t> seq_bytes;  // at offset 8
    uint64_t read_back;
};

TEST(udp_header, layout_in_network_order)
{
    const header_case cases[] = {
        {false, 1, {0, 0, 0, 1}, 1},
        {false, 0x80000000u, {0x80, 0, 0, 0}, 0x80000000u},
        {true, 0x01020304u, {0, 0, 0, 0, 1, 2, 3, 4}, 0x01020304u},
        // The sender's 32-bit counter goes out sign-extended.
        {true, 0x80000000u, {0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0}, 0xffffffff80000000ull},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.wide << " seq " << c.seq);
        char buf[32];
        memset(buf, 0x5a, sizeof buf);
        udp_header_write(buf, timeval{0x11223344, 0x000a0b0c}, c.seq, c.wide);
        const uint8_t time_bytes[] = {0x11, 0x22, 0x33, 0x44, 0x00, 0x0a, 0x0b, 0x0c};
        EXPECT_EQ(0, memcmp(buf, time_bytes, sizeof time_bytes));
        EXPECT_EQ(0, memcmp(buf + 8, c.seq_bytes.data(), c.seq_bytes.size()));
        EXPECT_EQ(static_cast<uint8_t>(buf[8 + c.seq_bytes.size()]), 0x5a) << "wrote past the header";
        EXPECT_EQ(udp_header_size(c.wide), 8 + static_cast<int>(c.seq_bytes.size()));

        const udp_header h = udp_header_read(buf, c.wide);
        EXPECT_EQ(h.sent.tv_sec, 0x11223344);
        EXPECT_EQ(h.sent.tv_usec, 0x000a0b0c);
        EXPECT_EQ(h.seq, c.read_back);
    }
}

// ---- Sequence arithmetic ------------------------------------------------

struct arrival_case {
    const char *name;
    bool wide;
    udp_counters start;
    std::vector<uint64_t> arrivals;
    udp_counters expect;
};

TEST(udp_sequence, counts_losses_and_reordering)
{
    const arrival_case cases[] = {
        {"in order", false, {0, 0, 0}, {1, 2, 3, 4}, {4, 0, 0}},
        {"gap then late", false, {0, 0, 0}, {1, 2, 5, 3}, {5, 1, 1}},
        {"repeat", false, {0, 0, 0}, {1, 2, 2}, {2, 0, 1}},
        {"first lost", true, {0, 0, 0}, {2, 3}, {3, 1, 0}},
        {"high word beats any 32-bit value", true, {5, 0, 0}, {0x10000000aull}, {10, 4, 0}},
        // Past 2^31 the 32-bit wire value keeps counting in order.
        {"32-bit past 2^31", false, {0x7fffffff, 0, 0}, {0x80000000u, 0x80000001u}, {INT32_MIN + 1, 0, 0}},
        {"64-bit past 2^31", true, {0x7fffffff, 0, 0}, {0xffffffff80000000ull}, {INT32_MIN, 0, 0}},
    };
    for (const arrival_case &c : cases) {
        SCOPED_TRACE(c.name);
        udp_counters k = c.start;
        for (uint64_t s : c.arrivals)
            udp_sequence_check(&k, s, c.wide);
        EXPECT_EQ(k.packet_count, c.expect.packet_count);
        EXPECT_EQ(k.lost_count, c.expect.lost_count);
        EXPECT_EQ(k.out_of_order_count, c.expect.out_of_order_count);
    }
}

TEST(udp_sequence, verdicts)
{
    udp_counters k{4, 0, 0};
    EXPECT_EQ(udp_sequence_check(&k, 5, false), seq_verdict::in_order);
    EXPECT_EQ(udp_sequence_check(&k, 9, false), seq_verdict::gap);
    EXPECT_EQ(udp_sequence_check(&k, 7, false), seq_verdict::out_of_order);
    EXPECT_EQ(k.packet_count, 9);
    EXPECT_EQ(k.lost_count, 2);
}

// With the window of numbers seen, a late datagram gives back the loss its
// gap counted, and only once: repeats, of the highest number or of an older
// one, are out of order and nothing else.
TEST(udp_sequence, late_datagrams_fill_gaps_repeats_do_not)
{
    struct seen_case {
        const char *name;
        std::vector<uint64_t> arrivals;
        int32_t packets, lost, out_of_order;
    };
    const seen_case cases[] = {
        {"every tenth one behind", {1, 3, 2, 4, 5, 7, 6, 8}, 8, 0, 2},
        {"late twice", {1, 2, 5, 3, 3, 4}, 5, 0, 3},
        {"repeat of the highest", {1, 2, 2, 2}, 2, 0, 2},
        {"repeat of an older one", {1, 2, 3, 1}, 3, 0, 1},
        {"still missing", {1, 5, 3}, 5, 2, 1},
        {"first ones late", {3, 1, 2}, 3, 0, 2},
        // Behind by more than the window: taken as late.
        {"beyond the window", {1, 2, 3 + udp_seen_span, 3}, 3 + udp_seen_span, udp_seen_span - 1, 1},
        // A number far ahead clears the whole window.
        {"jump then old number", {1, 2 * udp_seen_span, udp_seen_span + 1}, 2 * udp_seen_span,
         2 * udp_seen_span - 3, 1},
    };
    for (const seen_case &c : cases) {
        SCOPED_TRACE(c.name);
        udp_seen seen{};
        udp_counters k{0, 0, 0, &seen};
        for (uint64_t s : c.arrivals)
            udp_sequence_check(&k, s, false);
        EXPECT_EQ(k.packet_count, c.packets);
        EXPECT_EQ(k.lost_count, c.lost);
        EXPECT_EQ(k.out_of_order_count, c.out_of_order);
    }
}

TEST(udp_sequence, tail_loss_against_the_senders_count)
{
    struct tail_case {
        const char *name;
        udp_counters start;
        uint32_t sender_count;
        udp_counters expect;
    };
    const tail_case cases[] = {
        {"nothing missing", {200, 3, 1}, 200, {200, 3, 1}},
        {"last fifty dropped", {150, 3, 1}, 200, {200, 53, 1}},
        {"nothing arrived", {0, 0, 0}, 40, {40, 40, 0}},
        {"across 2^31", {0x7ffffffe, 0, 0}, 0x80000001u, {INT32_MIN + 1, 3, 0}},
        // A sender count behind the receiver's is no tail.
        {"sender behind", {200, 0, 0}, 150, {200, 0, 0}},
    };
    for (const tail_case &c : cases) {
        SCOPED_TRACE(c.name);
        udp_counters k = c.start;
        udp_tail_loss(&k, c.sender_count);
        EXPECT_EQ(k.packet_count, c.expect.packet_count);
        EXPECT_EQ(k.lost_count, c.expect.lost_count);
        EXPECT_EQ(k.out_of_order_count, c.expect.out_of_order_count);
    }
}

TEST(udp_jitter, first_transit_counts_a_sixteenth)
{
    double jitter = 0.0, prev = 0.0;
    udp_jitter_update(&jitter, &prev, 0.016);
    EXPECT_DOUBLE_EQ(jitter, 0.001);
    EXPECT_DOUBLE_EQ(prev, 0.016);
}

TEST(udp_jitter, a_constant_clock_offset_changes_nothing_after_the_first)
{
    const double transits[] = {0.010, 0.012, 0.009, 0.015, 0.011};
    double j1 = 0, p1 = 0, j2 = 0, p2 = 0;
    // Start both from their first transit, as after a reset at omit's end.
    p1 = transits[0];
    p2 = transits[0] + 3.5;
    for (double tr : transits) {
        udp_jitter_update(&j1, &p1, tr);
        udp_jitter_update(&j2, &p2, tr + 3.5);
    }
    EXPECT_NEAR(j1, j2, 1e-12);
    EXPECT_GT(j1, 0.0);
}

// ---- Sockets ---------------------------------------------------------------

// A port free for UDP on loopback at the moment of asking.
int free_udp_port()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    getsockname(s, reinterpret_cast<sockaddr *>(&sin), &len);
    close(s);
    return ntohs(sin.sin_port);
}

// One side of a UDP test with its defaults; output kept in a file.
struct side {
    test *t;
    explicit side(char role, int port)
    {
        t = test_create();
        test_set_defaults(t);
        select_protocol(t, PROTO_UDP);
        t->role = role;
        t->sender = role == 'c';
        t->server_port = port;
        t->server_host = "127.0.0.1";
        t->bind_host = "127.0.0.1";
        t->settings->blksize = 1200;
        t->output = tmpfile();
        FD_ZERO(&t->read_set);
        FD_ZERO(&t->write_set);
    }
    ~side()
    {
        std::vector<int> sockets;
        for (stream *sp = t->streams; sp; sp = sp->next)
            sockets.push_back(sp->socket);
        if (t->stream_listen_socket >= 0)
            sockets.push_back(t->stream_listen_socket);
        FILE *out = t->output;
        t->output = stdout;
        test_destroy(t);
        for (int s : sockets)
            close(s);
        fclose(out);
    }
    side(const side &) = delete;
    side &operator=(const side &) = delete;

    std::string output() { return captured_output(t->output); }
};

// A loopback TCP connection from 127.0.0.1 standing in for the control
// connection; the server's end goes into the record.
struct control_link {
    int client = -1;
    int server = -1;
    explicit control_link(test *server_side)
    {
        const int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 && listen(l, 1) == 0 &&
            getsockname(l, reinterpret_cast<sockaddr *>(&sin), &len) == 0) {
            client = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(client, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0)
                server = accept(l, nullptr, nullptr);
        }
        close(l);
        server_side->control_socket = server;
    }
    ~control_link()
    {
        close(client);
        close(server);
    }
};

// Client and server streams joined by the connect exchange.
struct joined {
    side client;
    side server;
    control_link control{server.t};
    explicit joined(int streams = 1)
        : client('c', free_udp_port()), server('s', client.t->server_port)
    {
        server.t->stream_listen_socket = udp_listen(server.t);
        EXPECT_GE(server.t->stream_listen_socket, 0);
        for (int i = 0; i < streams; ++i) {
            auto pending = std::async(std::launch::async, [this] { return udp_connect(client.t); });
            const int listener = server.t->stream_listen_socket;
            const int accepted = udp_accept(server.t);
            EXPECT_EQ(accepted, listener) << "the listener becomes the stream socket";
            EXPECT_NE(server.t->stream_listen_socket, listener);
            EXPECT_TRUE(FD_ISSET(server.t->stream_listen_socket, &server.t->read_set));
            const int connected = pending.get();
            EXPECT_GE(connected, 0);
            stream_new(client.t, connected);
            stream_new(server.t, accepted);
        }
    }
    stream *client_stream(int i = 0) { return nth(client.t, i); }
    stream *server_stream(int i = 0) { return nth(server.t, i); }
    static stream *nth(test *t, int i)
    {
        stream *sp = t->streams;
        while (sp && i-- > 0)
            sp = sp->next;
        return sp;
    }
};

TEST(udp_streams, connect_exchange_pairs_two_streams_on_one_port)
{
    joined j(2);
    ASSERT_TRUE(j.client_stream(1) && j.server_stream(1));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(udp_send(j.client_stream(i)), 1200);
        ASSERT_EQ(udp_recv(j.server_stream(i)), 1200);
        EXPECT_EQ(j.server_stream(i)->packet_count, 1);
        EXPECT_EQ(j.server_stream(1 - i)->packet_count, i == 0 ? 0 : 1)
            << "a datagram reached the other stream";
    }
    // The remaining listener waits for a third stream.
    EXPECT_GE(j.server.t->stream_listen_socket, 0);
}

TEST(udp_streams, datagrams_carry_the_header_and_fill_the_block)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        joined j;
        j.client.t->udp_counters_64bit = wide;
        j.server.t->udp_counters_64bit = wide;
        stream *tx = j.client_stream();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(udp_send(tx), 1200);
        EXPECT_EQ(tx->packet_count, 3);
        EXPECT_EQ(tx->result->bytes_sent, 3600u);
        EXPECT_EQ(tx->result->bytes_sent_interval, 3600u);

        // Read the raw datagrams on the server's socket.
        char buf[2000];
        for (uint64_t want = 1; want <= 3; ++want) {
            const ssize_t n = recv(j.server_stream()->socket, buf, sizeof buf, 0);
            ASSERT_EQ(n, 1200);
            EXPECT_EQ(udp_header_read(buf, wide).seq, want);
        }
    }
}

TEST(udp_streams, receiver_counts_loss_reordering_and_bytes)
{
    joined j;
    stream *tx = j.client_stream();
    stream *rx = j.server_stream();
    // Send 1, 2, 5, then 3 twice: the sender's counter is stepped by hand.
    // 3 fills a gap the moment it arrives; its repeat is only out of order.
    for (int32_t seq : {1, 2, 5, 3, 3}) {
        tx->packet_count = seq - 1;
        ASSERT_EQ(udp_send(tx), 1200);
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(udp_recv(rx), 1200);
    EXPECT_EQ(rx->packet_count, 5);
    EXPECT_EQ(rx->lost_count, 1);
    EXPECT_EQ(rx->out_of_order_count, 2);
    EXPECT_EQ(rx->result->bytes_received, 6000u);
    EXPECT_GT(rx->jitter, 0.0);
    const std::string line = "tarvo3: OUT OF ORDER - incoming packet = 3 and received packet = 5 AND SP = " +
                             std::to_string(rx->socket) + "\n";
    EXPECT_EQ(j.server.output(), line + line);
}

TEST(udp_streams, end_of_test_takes_the_queued_datagrams_on_every_stream)
{
    joined j(2);
    for (int i = 0; i < 2; ++i)
        for (int n = 0; n < 5 + i; ++n)
            ASSERT_EQ(udp_send(j.client_stream(i)), 1200);
    drain_datagrams(j.server.t);
    EXPECT_EQ(j.server_stream(0)->packet_count, 5);
    EXPECT_EQ(j.server_stream(1)->packet_count, 6);
    EXPECT_EQ(j.server_stream(1)->lost_count, 0);
    EXPECT_EQ(j.server.t->total_blocks, 11u);
    EXPECT_EQ(j.server.t->total_bytes, 11u * 1200u);
    // Nothing queued: returns at once, on the client's blocking sockets too.
    drain_datagrams(j.client.t);
    EXPECT_EQ(j.client.t->total_blocks, 0u);
}

TEST(udp_streams, out_of_order_becomes_an_error_entry_in_json_mode)
{
    joined j;
    j.server.t->json_output = 1;
    ASSERT_EQ(json_report_begin(j.server.t), 0);
    stream *tx = j.client_stream();
    for (int32_t seq : {2, 1}) {
        tx->packet_count = seq - 1;
        ASSERT_EQ(udp_send(tx), 1200);
    }
    ASSERT_EQ(udp_recv(j.server_stream()), 1200);
    ASSERT_EQ(udp_recv(j.server_stream()), 1200);
    const cJSON *error = cJSON_GetObjectItem(j.server.t->json_top, "error");
    ASSERT_TRUE(cJSON_IsString(error));
    EXPECT_EQ(std::string(error->valuestring).rfind("OUT OF ORDER - incoming packet = 1 and received packet = 2", 0), 0u);
    EXPECT_EQ(j.server.output(), "");
}

// A flood of reordered datagrams: the first five are listed, then one line
// says the rest are only counted; the counts stay exact.
TEST(udp_streams, out_of_order_flood_lists_the_first_few_and_counts_the_rest)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        joined j;
        if (json) {
            j.server.t->json_output = 1;
            ASSERT_EQ(json_report_begin(j.server.t), 0);
        }
        stream *tx = j.client_stream();
        stream *rx = j.server_stream();
        tx->packet_count = 99;
        ASSERT_EQ(udp_send(tx), 1200);
        ASSERT_EQ(udp_recv(rx), 1200);
        for (int i = 0; i < 200; ++i) {
            tx->packet_count = i % 50;
            ASSERT_EQ(udp_send(tx), 1200);
            ASSERT_EQ(udp_recv(rx), 1200);
        }
        EXPECT_EQ(rx->out_of_order_count, 200);
        EXPECT_EQ(rx->packet_count, 100);
        int messages = 0;
        std::string last;
        if (json) {
            const cJSON *item;
            cJSON_ArrayForEach(item, j.server.t->json_top)
            {
                if (item->string && std::string(item->string) == "error") {
                    ++messages;
                    last = item->valuestring;
                }
            }
            EXPECT_EQ(j.server.output(), "");
        } else {
            const std::string out = j.server.output();
            messages = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
            last = out.substr(out.rfind("tarvo3: ", out.size() - 2) + 8);
            last.pop_back();
        }
        EXPECT_EQ(messages, 6);
        EXPECT_EQ(last, "OUT OF ORDER - more on SP = " + std::to_string(rx->socket) +
                            " are counted, not listed");
    }
}

TEST(udp_streams, nothing_waiting_and_runts_leave_the_counters_alone)
{
    joined j;
    stream *rx = j.server_stream();
    ASSERT_EQ(set_socket_nonblocking(rx->socket, true), 0);
    EXPECT_EQ(udp_recv(rx), 0);
    // A datagram too short for a header is data, not a sequence number.
    const char runt[6] = {};
    ASSERT_EQ(write(j.client_stream()->socket, runt, sizeof runt), 6);
    EXPECT_EQ(udp_recv(rx), 6);
    EXPECT_EQ(rx->packet_count, 0);
    EXPECT_EQ(rx->lost_count, 0);
    EXPECT_EQ(rx->out_of_order_count, 0);
    EXPECT_EQ(rx->result->bytes_received, 6u);
}

TEST(udp_streams, connect_datagram_from_another_host_is_refused)
{
    side server('s', free_udp_port());
    control_link control(server.t);
    const int listener = udp_listen(server.t);
    ASSERT_GE(listener, 0);
    server.t->stream_listen_socket = listener;

    // 127.0.0.2 is this host too, but not the client's address.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(server.t->server_port));
    const uint32_t marker = 1;
    ASSERT_EQ(sendto(stranger, &marker, sizeof marker, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 4);

    const int refused = udp_accept(server.t);
    ASSERT_GE(refused, 0);
    EXPECT_NE(refused, listener);
    EXPECT_EQ(fcntl(refused, F_GETFD), -1) << "a refused peer yields a closed number";
    EXPECT_EQ(server.t->stream_listen_socket, listener) << "the listener waits on";
    close(stranger);

    // The client itself still gets its stream.
    side client('c', server.t->server_port);
    auto pending = std::async(std::launch::async, [&] { return udp_connect(client.t); });
    EXPECT_EQ(udp_accept(server.t), listener);
    const int connected = pending.get();
    EXPECT_GE(connected, 0);
    close(connected);
}

TEST(udp_streams, refused_connect_fails_with_the_read_error)
{
    side client('c', free_udp_port());
    EXPECT_EQ(udp_connect(client.t), -1);
    EXPECT_EQ(last_error, ERR_STREAM_READ);
}

TEST(udp_streams, silent_server_times_the_client_out_after_30_seconds)
{
    // A bound socket that never answers: no refusal, only the time-out.
    const int port = free_udp_port();
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);

    side client('c', port);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(udp_connect(client.t), -1);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(last_error, ERR_STREAM_READ);
    EXPECT_GE(waited, std::chrono::seconds(29));
    close(silent);
}

TEST(udp_streams, listener_on_a_taken_address_fails)
{
    side server('s', 1);
    server.t->bind_host = "192.0.2.1";  // not an address of this host
    EXPECT_EQ(udp_listen(server.t), -1);
    EXPECT_EQ(last_error, ERR_STREAM_LISTEN);
}

} // namespace
