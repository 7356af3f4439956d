// SPDX-License-Identifier: MIT
// The control channel: cookie, state bytes, the failure report, document
// frames, the parameter document with the server's checks, and the results
// exchange, over socket pairs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <tuple>

#include <cjson/cJSON.h>

#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "errors.h"
#include "fixture.h"
#include "json_report.h"
#include "options.h"
#include "output.h"
#include "test_support/child.h"
#include "tester_limits.h"

namespace {

// Plays both ends of the control protocol inside one process, over socket pairs. server_side wraps
// a server record whose client is the test itself, and results_pair joins a client record to a
// server record. Small documents wait in the socket buffer, so one thread can write a request, run
// the receiving side and then read the answer; larger ones need a writer or reader thread. The
// records only borrow the pairs' descriptors, so their control sockets are set back to -1 before
// the pairs close them.
constexpr uint64_t two_53_plus_1 = (uint64_t{1} << 53) + 1;
constexpr uint64_t max_u64 = UINT64_MAX;

// Owns both ends. -1 marks an end that is not open, so the destructor passes over it.
struct socket_pair {
    int fd[2] = {-1, -1};
    socket_pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~socket_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void close_end(int i)
    {
        close(fd[i]);
        // Forgotten at once: the number may be given to a new descriptor, which the destructor
        // would otherwise close.
        fd[i] = -1;
    }
};

// Writes a frame by hand, a four-byte big-endian length and then the text, so that tests can send
// documents the program itself would not produce. It blocks when the text exceeds the socket
// buffer and nobody reads. A failed assertion leaves only this function, not the calling test.
void write_frame(int fd, const std::string &text)
{
    const uint32_t len = htonl(static_cast<uint32_t>(text.size()));
    ASSERT_EQ(write(fd, &len, 4), 4);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The caller owns the returned tree and frees it with cJSON_Delete.
cJSON *parse(const std::string &text)
{
    return json_parse_exact(text.data(), text.size());
}

// A server record whose control connection is one end of a socket pair;
// the data listener is the other end's twin, good enough for tcp_listen,
// which hands back the control listener when no option asks otherwise.
struct server_side {
    engine_test s{'s'};
    socket_pair control;
    socket_pair listener;
    server_side()
    {
        s->control_socket = control.fd[0];
        s->listen_socket = listener.fd[0];
        s->server_port = 0;  // a rebuilt listener takes any free port
    }
    // Runs before the members are destroyed, while the record and the pairs still hold their
    // numbers. A listen_socket that differs from the pair's means the old listener was replaced:
    // the pair must forget its number, and the new listener, if there is one, is closed here.
    // Should the new listener have received the old number, the two are equal and the pair closes
    // it.
    ~server_side()
    {
        s->control_socket = -1;
        if (s->listen_socket != listener.fd[0]) {
            listener.fd[0] = -1;  // closed by the rebuild
            if (s->listen_socket >= 0)
                close(s->listen_socket);
        }
    }
    int peer() const { return control.fd[1]; }
    // Feeds a parameter document and runs the server's side of the exchange.
    int apply(const std::string &doc)
    {
        // The frame waits in the socket buffer, so the exchange can read it in the same thread.
        write_frame(peer(), doc);
        return exchange_parameters(s.t);
    }
    // The state byte and, for a failure, the code and errno that follow.
    int8_t answer(int32_t *code = nullptr, int32_t *err = nullptr) const
    {
        int8_t state = 0;
        EXPECT_EQ(read(peer(), &state, 1), 1);
        // Only a failure is followed by eight more bytes; reading them after another state would
        // block, since the peer end stays open.
        if (state == CTRL_SERVER_FAILURE) {
            uint32_t c = 0, e = 0;
            EXPECT_EQ(read(peer(), &c, 4), 4);
            EXPECT_EQ(read(peer(), &e, 4), 4);
            if (code)
                *code = static_cast<int32_t>(ntohl(c));
            if (err)
                *err = static_cast<int32_t>(ntohl(e));
        }
        return state;
    }
};

TEST(Cookie, ThirtySixPrintableCharactersAndAZero)
{
    char cookie[COOKIE_SIZE];
    // Filled first, so that a zero already in the array cannot stand in for a terminator that was
    // not written.
    memset(cookie, 'x', sizeof cookie);
    generate_cookie(cookie);
    EXPECT_EQ(strlen(cookie), 36u);
    for (int i = 0; i < 36; ++i)
        EXPECT_TRUE(isprint(static_cast<unsigned char>(cookie[i]))) << i;
}

TEST(StateBytes, SendStoresAndWritesOneByte)
{
    engine_test c;
    socket_pair p;
    c->control_socket = p.fd[0];
    ASSERT_EQ(send_state(c.t, CTRL_TEST_FINISHED), 0);
    EXPECT_EQ(c->state, CTRL_TEST_FINISHED);
    int8_t byte = 0;
    ASSERT_EQ(read(p.fd[1], &byte, 1), 1);
    EXPECT_EQ(byte, CTRL_TEST_FINISHED);

    // With the reader gone the write has to come back as an error; a SIGPIPE would end the whole
    // test program.
    p.close_end(1);
    EXPECT_EQ(send_state(c.t, CTRL_ALL_DONE), -1);
    EXPECT_EQ(last_error, ERR_SEND_MESSAGE);
    c->control_socket = -1;
}

TEST(FailureReport, CarriesCodeAndErrnoBigEndian)
{
    engine_test s{'s'};
    engine_test c{'c'};
    socket_pair p;
    s->control_socket = p.fd[0];
    c->control_socket = p.fd[1];

    // The report is built from these two globals, so both are set right before the call.
    last_error = ERR_SET_CONGESTION;
    errno = ENOENT;
    EXPECT_EQ(send_server_failure(s.t), -1);
    EXPECT_EQ(s->state, CTRL_SERVER_FAILURE);

    unsigned char bytes[9];
    ASSERT_EQ(read(p.fd[1], bytes, 9), 9);
    // The state is one signed byte, 0xFE being -2; the code 134 and the errno follow as four bytes
    // each, most significant first.
    const unsigned char want[9] = {0xFE, 0, 0, 0, 134, 0, 0, 0, ENOENT};
    EXPECT_EQ(memcmp(bytes, want, 9), 0);

    // The client side of the same report.
    ASSERT_EQ(write(p.fd[0], bytes + 1, 8), 8);
    // Cleared so that the values checked below can only come from the bytes received. The state
    // byte is not sent again: receive_server_failure starts behind it.
    last_error = 0;
    errno = 0;
    EXPECT_EQ(receive_server_failure(c.t), -1);
    EXPECT_EQ(last_error, ERR_SET_CONGESTION);
    EXPECT_EQ(errno, ENOENT);

    // Cut short: the client cannot tell what failed.
    const uint32_t half = htonl(7);
    // Four of the eight bytes, then the end of the stream: a code without its errno.
    ASSERT_EQ(write(p.fd[0], &half, 4), 4);
    p.close_end(0);
    EXPECT_EQ(receive_server_failure(c.t), -1);
    EXPECT_EQ(last_error, ERR_CTRL_READ);
    s->control_socket = -1;
    c->control_socket = -1;
}

TEST(Frames, CompactTextBehindABigEndianLength)
{
    socket_pair p;
    cJSON *doc = parse(R"({ "a" : [1, 2], "b" : "x" })");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(send_json(p.fd[0], doc), 0);
    cJSON_Delete(doc);

    uint32_t len = 0;
    ASSERT_EQ(read(p.fd[1], &len, 4), 4);
    const std::string compact = R"({"a":[1,2],"b":"x"})";
    // The length counts the 19 bytes of the compact text, not the spaced text that was parsed.
    EXPECT_EQ(ntohl(len), compact.size());
    std::string text(compact.size(), '\0');
    ASSERT_EQ(read(p.fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(text, compact);
}

// Lengths and texts a peer may send, and whether a document comes out.
TEST(Frames, HostileFramesAreRefused)
{
    struct frame_case {
        const char *name;
        std::string bytes;
        bool close_after;
        bool parsed;
    };
    auto be = [](uint32_t v) {
        const uint32_t n = htonl(v);
        return std::string(reinterpret_cast<const char *>(&n), 4);
    };
    // The first two rows send a length and no body, so the refusal has to rest on the length
    // alone. "cut short" promises 100 bytes and delivers 50. The short prefix needs its explicit
    // size, as a plain literal would end at the first zero.
    const frame_case cases[] = {
        {"all ones", be(UINT32_MAX), false, false},
        {"beyond the bound", be(MAX_JSON_LENGTH + 1), false, false},
        {"short prefix", std::string("\0\0", 2), true, false},
        {"cut short", be(100) + std::string(50, ' '), true, false},
        {"not JSON", be(5) + "{{{{{", false, false},
        {"empty", be(0), false, false},
        {"at the bound's side", be(2) + "{}", false, true},
    };
    for (const frame_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        socket_pair p;
        ASSERT_EQ(write(p.fd[1], fc.bytes.data(), fc.bytes.size()),
                  static_cast<ssize_t>(fc.bytes.size()));
        // Closing turns the missing bytes into an end of stream. The other rows leave the peer
        // open, so their outcome must follow from the bytes already sent.
        if (fc.close_after)
            p.close_end(1);
        cJSON *doc = receive_json(p.fd[0]);
        EXPECT_EQ(doc != nullptr, fc.parsed);
        cJSON_Delete(doc);
    }
}

TEST(ExactNumbers, FullSixtyFourBitRangeRoundTrips)
{
    // 2^53 + 1 is the first integer a double cannot hold: it would come back as 9007199254740992.
    // The values next to 2^64 would likewise be rounded up out of range.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, two_53_plus_1, max_u64 - 1, max_u64}) {
        SCOPED_TRACE(v);
        cJSON *doc = cJSON_CreateObject();
        ASSERT_TRUE(json_add_uint64(doc, "n", v));
        char *text = cJSON_PrintUnformatted(doc);
        cJSON *back = parse(text);
        uint64_t got = 0;
        EXPECT_TRUE(json_get_uint64(cJSON_GetObjectItem(back, "n"), &got));
        EXPECT_EQ(got, v);
        // The printed text comes from cJSON's allocator, so it goes back through cJSON_free.
        cJSON_free(text);
        cJSON_Delete(back);
        cJSON_Delete(doc);
    }
}

TEST(ExactNumbers, ReadsWhatADoublePeerSendsAndRefusesNonsense)
{
    struct number_case {
        const char *text;
        bool ok;
        uint64_t value;
    };
    // Whole numbers pass in integer, decimal or exponent form. A double rounds 2^64-1 up to 2^64
    // and prints 1.8446744073709552e+19, which is therefore taken as the maximum, while the same
    // value written out as an integer is refused. Negative numbers, strings and booleans are
    // refused too, and "12" in quotes is not converted.
    const number_case cases[] = {
        {"9007199254740993", true, two_53_plus_1},
        {"18446744073709551615", true, max_u64},
        {"1e15", true, 1000000000000000},
        {"131072.0", true, 131072},
        {"1.8446744073709552e+19", true, max_u64},  // a double peer's 2^64-1
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"-0.5e3", false, 0},
        {"\"12\"", false, 0},
        {"true", false, 0},
    };
    for (const number_case &nc : cases) {
        SCOPED_TRACE(nc.text);
        // The member in front holds an escaped quote and a digit inside a string, so the number
        // must still be matched to "n" when such text precedes it.
        cJSON *doc = parse(std::string("{\"x\":\"s\\\"1\",\"n\":") + nc.text + "}");
        ASSERT_NE(doc, nullptr);
        uint64_t got = 0;
        EXPECT_EQ(json_get_uint64(cJSON_GetObjectItem(doc, "n"), &got), nc.ok);
        if (nc.ok) {
            EXPECT_EQ(got, nc.value);
        }
        cJSON_Delete(doc);
    }
}

TEST(Parameters, ClientDocumentReachesTheServerExactly)
{
    engine_test c{'c'};
    server_side srv;
    c->control_socket = srv.peer();
    settings &cs = *c->settings;
    // These three values do not survive a trip through a double, so equality on the server shows
    // that they travelled as exact integers.
    cs.bytes = two_53_plus_1;
    cs.blocks = max_u64;
    cs.rate = max_u64 - 2;
    cs.mss = 1400;
    cs.window = 65536;
    cs.blksize = 1000;
    cs.burst = 7;
    cs.tos = 0x10;
    cs.flowlabel = 12345;
    c->duration = 0;
    c->omit = 3;
    c->num_streams = 3;
    c->reverse = 1;
    c->no_delay = 1;
    c->title = "a title";
    c->congestion = "reno";
    c->get_server_output = 1;
    c->server_affinity = 2;

    // The client's half only sends its document, so it can finish before the server's half starts.
    // The server's state byte stays unread in the socket until answer() takes it.
    ASSERT_EQ(exchange_parameters(c.t), 0);
    c->control_socket = -1;
    ASSERT_EQ(exchange_parameters(srv.s.t), 0);
    EXPECT_EQ(srv.answer(), CTRL_OPEN_STREAMS);

    test &s = *srv.s.t;
    EXPECT_EQ(s.settings->bytes, two_53_plus_1);
    EXPECT_EQ(s.settings->blocks, max_u64);
    EXPECT_EQ(s.settings->rate, max_u64 - 2);
    EXPECT_EQ(s.settings->mss, 1400);
    EXPECT_EQ(s.settings->window, 65536);
    EXPECT_EQ(s.settings->blksize, 1000);
    EXPECT_EQ(s.settings->burst, 7);
    EXPECT_EQ(s.settings->tos, 0x10);
    EXPECT_EQ(s.settings->flowlabel, 12345);
    EXPECT_EQ(s.duration, 10);  // "time" is sent only when not 0
    EXPECT_EQ(s.omit, 3);
    EXPECT_EQ(s.num_streams, 3);
    // The client asked for reverse, so the server becomes the sender and the side that reports
    // retransmits.
    EXPECT_EQ(s.reverse, 1);
    EXPECT_EQ(s.sender, 1);
    EXPECT_EQ(s.sender_has_retransmits, 1);
    EXPECT_EQ(s.no_delay, 1);
    EXPECT_EQ(s.server_affinity, 2);
    EXPECT_EQ(s.get_server_output, 1);
    EXPECT_EQ(s.title.value_or(""), "a title");
    EXPECT_EQ(s.congestion.value_or(""), "reno");
    // -N, -M and -w need a listener built with them.
    int listening = 0, nodelay = 0;
    socklen_t len = sizeof listening;
    // The socket pair's end that stood here before was never listening, so SO_ACCEPTCONN being set
    // shows that a real listener has replaced it.
    EXPECT_EQ(getsockopt(s.listen_socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len), 0);
    EXPECT_EQ(listening, 1);
    len = sizeof nodelay;
    EXPECT_EQ(getsockopt(s.listen_socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    // Streams are accepted on the same descriptor as control connections, and the rebuilt one has
    // to be in the select set or it would never be noticed.
    EXPECT_EQ(s.stream_listen_socket, s.listen_socket);
    EXPECT_TRUE(FD_ISSET(s.listen_socket, &s.read_set));
}

TEST(Parameters, MinimalDocumentKeepsTheServerDefaults)
{
    server_side srv;
    // Without "time" the duration stays at its default of 10, and without "reverse" the server
    // receives.
    ASSERT_EQ(srv.apply(R"({"tcp":true,"omit":0,"parallel":2,"len":131072,"client_version":"3.1"})"), 0);
    EXPECT_EQ(srv.answer(), CTRL_OPEN_STREAMS);
    EXPECT_EQ(srv.s->duration, 10);
    EXPECT_EQ(srv.s->num_streams, 2);
    EXPECT_EQ(srv.s->protocol->id, PROTO_TCP);
    EXPECT_EQ(srv.s->sender, 0);
}

TEST(Parameters, KeysIgnoreCaseAndTheFirstMatchWins)
{
    server_side srv;
    // "mss" and "MSS" name the same key here, so 1000 is taken and the later 2000 ignored.
    ASSERT_EQ(srv.apply(R"({"TCP":true,"mss":1000,"MSS":2000,"Parallel":4,"LEN":512,"sctp":true})"), 0);
    EXPECT_EQ(srv.answer(), CTRL_OPEN_STREAMS);
    EXPECT_EQ(srv.s->settings->mss, 1000);
    EXPECT_EQ(srv.s->num_streams, 4);
    EXPECT_EQ(srv.s->settings->blksize, 512);
    EXPECT_EQ(srv.s->protocol->id, PROTO_TCP);  // SCTP is not registered
}

// Every value is held to the limits of the command line; a refused test
// is reported to the client and changes nothing on the server.
TEST(Parameters, ValuesBeyondTheCommandLineLimitsAreRefused)
{
    // members is a fragment of a JSON object; code and err are what the client should read behind
    // the failure byte.
    struct limit_case {
        std::string members;
        int code;
        int err;
    };
    // Many rows lie one past a limit, such as 129 streams where 128 are allowed. 4294967298 is
    // 2^32 + 2 and would pass as 2 if it were cut to 32 bits, and 1e300 fits no integer type.
    // Values outside a command-line limit carry errno 0; the rows with ERR_RECV_PARAMS carry
    // EINVAL.
    const limit_case cases[] = {
        {R"("parallel":0)", ERR_FEW_STREAMS, 0},
        {R"("parallel":129)", ERR_NUM_STREAMS, 0},
        {R"("parallel":-3)", ERR_FEW_STREAMS, 0},
        {R"("parallel":4294967298)", ERR_NUM_STREAMS, 0},
        {R"("parallel":1e300)", ERR_NUM_STREAMS, 0},
        {R"("parallel":"2")", ERR_NUM_STREAMS, 0},
        {R"("len":0)", ERR_BLOCK_SIZE, 0},
        {R"("len":1048577)", ERR_BLOCK_SIZE, 0},
        {R"("udp":true,"len":65508)", ERR_UDP_BLOCK_SIZE, 0},
        {R"("window":536870913)", ERR_BUFFER_SIZE, 0},
        {R"("MSS":9217)", ERR_MSS, 0},
        {R"("time":86401)", ERR_DURATION, 0},
        {R"("time":-1)", ERR_NEGATIVE_TIME, 0},
        {R"("omit":61)", ERR_OMIT, 0},
        {R"("burst":1001)", ERR_BURST, 0},
        {R"("TOS":256)", ERR_TOS, 0},
        {R"("flowlabel":1048576)", ERR_SET_FLOWLABEL, 0},
        {R"("server_affinity":1025)", ERR_AFFINITY, 0},
        {R"("num":-1)", ERR_RECV_PARAMS, EINVAL},
        {R"("bandwidth":"fast")", ERR_RECV_PARAMS, EINVAL},
        {R"("title":5)", ERR_RECV_PARAMS, EINVAL},
    };
    for (const limit_case &lc : cases) {
        SCOPED_TRACE(lc.members);
        server_side srv;
        // First match wins: the value under test comes before the defaults.
        EXPECT_EQ(srv.apply("{" + lc.members + ",\"tcp\":true,\"parallel\":1,\"len\":1000}"), -1);
        // err starts at -1, so an expected 0 proves that the field was really read.
        int32_t code = 0, err = -1;
        EXPECT_EQ(srv.answer(&code, &err), CTRL_SERVER_FAILURE);
        EXPECT_EQ(code, lc.code);
        EXPECT_EQ(err, lc.err);
        EXPECT_EQ(last_error, lc.code);
        EXPECT_EQ(srv.s->num_streams, 1);
        // Neither the refused value nor the valid "len" of 1000 behind it may have reached the
        // settings.
        EXPECT_EQ(srv.s->settings->blksize, DEFAULT_TCP_BLKSIZE);
        EXPECT_EQ(srv.s->stream_listen_socket, -1);
    }
}

TEST(Parameters, LargestValuesTheCommandLineTakesAreAccepted)
{
    server_side srv;
    // The counterpart of the refusals above: each of these numbers is one below a value refused
    // there, for instance 86400 seconds against 86401 and 60 omitted seconds against 61.
    ASSERT_EQ(srv.apply(R"({"tcp":true,"parallel":128,"len":1048576,"window":536870912,)"
                        R"("MSS":9216,"time":86400,"omit":60,"burst":1000,"TOS":255,)"
                        R"("flowlabel":1048575})"), 0);
    EXPECT_EQ(srv.answer(), CTRL_OPEN_STREAMS);
    EXPECT_EQ(srv.s->num_streams, 128);
}

TEST(Parameters, NothingOrGarbageFromTheClient)
{
    {
        server_side srv;
        // The stream ends before any length arrives.
        srv.control.close_end(1);
        EXPECT_EQ(exchange_parameters(srv.s.t), -1);
        EXPECT_EQ(last_error, ERR_RECV_PARAMS);
    }
    {
        server_side srv;
        // The frame is complete but its text is not, so here the failure comes from parsing and
        // not from reading.
        EXPECT_EQ(srv.apply("[1,2"), -1);
        EXPECT_EQ(last_error, ERR_RECV_PARAMS);
    }
}

TEST(Parameters, ListenerFailureIsReportedToTheClient)
{
    server_side srv;
    srv.s->bind_host = "192.0.2.1";  // not an address of this host
    // "nodelay" asks for a new listener, and only building one tries to bind to the address; a
    // document without such an option would keep the old listener and succeed.
    EXPECT_EQ(srv.apply(R"({"tcp":true,"parallel":1,"len":1000,"nodelay":true})"), -1);
    int32_t code = 0, err = 0;
    EXPECT_EQ(srv.answer(&code, &err), CTRL_SERVER_FAILURE);
    EXPECT_EQ(code, ERR_STREAM_LISTEN);
    EXPECT_EQ(err, EADDRNOTAVAIL);
    EXPECT_EQ(srv.s->listen_socket, -1);  // closed once, and forgotten
}

TEST(Parameters, ListenerBeyondTheSelectSetIsRefused)
{
    server_side srv;
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < FD_SETSIZE + 64)
        GTEST_SKIP() << "no descriptor above FD_SETSIZE available";
    // dup2 refuses a target number at or above the soft limit, so the limit is raised first;
    // FD_SETSIZE + 20 then fits below it.
    rl.rlim_cur = std::max<rlim_t>(rl.rlim_cur, FD_SETSIZE + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    // A second number for the same socket, too high for an fd_set: setting it there would write
    // past the end of the set.
    const int high = dup2(srv.listener.fd[0], FD_SETSIZE + 20);
    ASSERT_GE(high, FD_SETSIZE);
    srv.s->listen_socket = high;
    EXPECT_EQ(srv.apply(R"({"tcp":true,"parallel":1,"len":1000})"), -1);
    int32_t code = 0, err = 0;
    EXPECT_EQ(srv.answer(&code, &err), CTRL_SERVER_FAILURE);
    EXPECT_EQ(code, ERR_SELECT);
    EXPECT_EQ(err, EBADF);
    // The record gets its first descriptor back, so the destructor of server_side does not mistake
    // the high one for a rebuilt listener. The duplicate is closed by hand.
    srv.s->listen_socket = srv.listener.fd[0];
    close(high);
}

// Results: the two sides swap their figures; 64-bit byte counts survive.
struct results_pair {
    engine_test c{'c'};
    engine_test s{'s'};
    socket_pair control;
    tcp_pair data[2];
    // Both sides get two streams in the same order, so the first stream of one side answers to the
    // first of the other.
    results_pair()
    {
        c->control_socket = control.fd[0];
        s->control_socket = control.fd[1];
        for (tcp_pair &p : data) {
            EXPECT_NE(stream_new(c.t, p.a), nullptr);
            EXPECT_NE(stream_new(s.t, p.b), nullptr);
        }
    }
    // Detaches the records before the members, the control pair among them, are destroyed.
    ~results_pair()
    {
        c->control_socket = -1;
        s->control_socket = -1;
    }
};

TEST(Results, SwapCarriesByteCountsAndRetransmits)
{
    results_pair rp;
    stream *cs = rp.c->streams;
    stream *cs2 = cs->next;
    cs->result->bytes_sent = max_u64;
    cs->result->bytes_sent_omitted = 0;
    cs->result->retrans = 17;
    // The omitted bytes are taken off before sending: 2^53 + 11 less 10 leaves 2^53 + 1, which the
    // server must receive exactly.
    cs2->result->bytes_sent = two_53_plus_1 + 10;
    cs2->result->bytes_sent_omitted = 10;
    rp.c->cpu_util[CPU_UTIL_TOTAL] = 12.5;
    rp.s->streams->result->bytes_received = max_u64 - 5;
    rp.s->streams->next->result->bytes_received = two_53_plus_1;
    rp.s->cpu_util[CPU_UTIL_USER] = 3.25;
    rp.s->get_server_output = 1;
    rp.c->get_server_output = 1;
    rp.s->server_output_lines = {"line one\n", "line two\n"};

    // The order matters in a single thread: the client's figures must be in the socket before the
    // server reads them, and the server's reply must be there before the client reads it. This
    // works because both documents are small enough for the socket buffers.
    ASSERT_EQ(send_results(rp.c.t), 0);
    ASSERT_EQ(exchange_results(rp.s.t), 0);
    ASSERT_EQ(receive_results(rp.c.t), 0);

    EXPECT_EQ(rp.s->streams->result->bytes_sent, max_u64);
    EXPECT_EQ(rp.s->streams->result->retrans, 17);
    EXPECT_EQ(rp.s->streams->next->result->bytes_sent, two_53_plus_1);
    EXPECT_EQ(rp.s->sender_has_retransmits, 1);
    EXPECT_DOUBLE_EQ(rp.s->remote_cpu_util[CPU_UTIL_TOTAL], 12.5);
    EXPECT_EQ(cs->result->bytes_received, max_u64 - 5);
    EXPECT_EQ(cs2->result->bytes_received, two_53_plus_1);
    EXPECT_DOUBLE_EQ(rp.c->remote_cpu_util[CPU_UTIL_USER], 3.25);
    EXPECT_EQ(rp.c->server_output_text.value_or(""), "line one\nline two\n");
}

// A long test's server output is kept as far as one results document can
// carry it, and the client learns how much was left out.
TEST(Results, ServerOutputStopsAtWhatOneDocumentCarries)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        results_pair rp;
        rp.s->get_server_output = 1;
        rp.c->get_server_output = 1;
        const std::string line = std::string(1000, '"') + "\n";  // doubled in the document
        // At 1001 bytes a line this comes to more than MAX_SERVER_OUTPUT, so some lines have to be
        // dropped.
        const size_t lines = MAX_SERVER_OUTPUT / 1000 + 100;
        if (json) {
            rp.s->json_output = 1;
            ASSERT_EQ(json_report_begin(rp.s.t), 0);
            // The filler alone is as long as the largest document, so the report cannot fit beside
            // the results.
            cJSON_AddStringToObject(rp.s->json_top, "filler",
                                    std::string(MAX_JSON_LENGTH, 'x').c_str());
        } else {
            for (size_t i = 0; i < lines; ++i)
                test_printf(rp.s.t, "%s", line.c_str());
            EXPECT_LE(rp.s->server_output_size, MAX_SERVER_OUTPUT);
            // Every line is either kept or counted as left out; none vanishes unnoticed.
            EXPECT_EQ(rp.s->server_output_lines.size() + rp.s->server_output_left_out, lines);
            EXPECT_GT(rp.s->server_output_left_out, 0u);
        }
        // -2 is neither success nor the usual failure, so it shows when the client never got as
        // far as receiving.
        int received = -2;
        // The text case sends far more than a socket buffer holds, so the client must be reading
        // while the server writes; in one thread the server would wait for a reader that never
        // comes.
        std::thread client([&] {
            ASSERT_EQ(send_results(rp.c.t), 0);
            received = receive_results(rp.c.t);
        });
        EXPECT_EQ(exchange_results(rp.s.t), 0) << error_text(last_error);
        // received and the client's text are touched by the other thread until it is joined.
        client.join();
        EXPECT_EQ(received, 0);
        const std::string text = rp.c->server_output_text.value_or("");
        const std::string note = json ? "tarvo3: server output left out, past what one results document can carry"
                                      : "tarvo3: server output left out, past what one results document can carry: " +
                                            std::to_string(rp.s->server_output_left_out) + " lines\n";
        // Without this check the subtraction below would wrap around when the text is shorter than
        // the note.
        ASSERT_GE(text.size(), note.size());
        EXPECT_EQ(text.substr(text.size() - note.size()), note);
        if (!json) {
            // The output is cut at its end, so the first line must come through whole, quotes
            // included.
            EXPECT_EQ(text.substr(0, line.size()), line);
        }
    }
}

TEST(Results, MalformedDocuments)
{
    struct results_case {
        const char *doc;
        int result;
        int code;
    };
    const char *cpu = R"("cpu_util_total":1,"cpu_util_user":1,"cpu_util_system":0,"sender_has_retransmits":-1)";
    // The element lacks an id and its opening brace, so each row can supply an id of its own.
    const std::string element = R"("bytes":5,"retransmits":-1,"jitter":0,"errors":0,"packets":0)";
    const std::string docs[] = {
        std::string("{") + cpu + R"(,"streams":[]})",
        R"({"cpu_util_total":1,"streams":[]})",
        std::string("{") + cpu + "}",
        std::string("{") + cpu + R"(,"streams":[{"id":1,"bytes":5}]})",
        std::string("{") + cpu + R"(,"streams":[{"id":9,)" + element + "}]}",
        std::string("{") + cpu + R"(,"streams":[{"id":1,)" + element + "}]}",
    };
    // The rows point into docs, which must outlive them. In order: an empty stream list, missing
    // CPU figures, no stream list, an element without most of its fields, an id that no stream
    // has, and a complete element.
    const results_case cases[] = {
        {docs[0].c_str(), 0, 0},
        {docs[1].c_str(), -1, ERR_RECV_RESULTS},
        {docs[2].c_str(), -1, ERR_RECV_RESULTS},
        {docs[3].c_str(), -1, ERR_RECV_RESULTS},
        {docs[4].c_str(), -1, ERR_STREAM_ID},
        {docs[5].c_str(), 0, 0},
    };
    for (const results_case &rc : cases) {
        SCOPED_TRACE(rc.doc);
        results_pair rp;
        // The test writes in the client's place, so the server's receiving half is tried alone.
        write_frame(rp.control.fd[0], rc.doc);
        last_error = 0;
        EXPECT_EQ(receive_results(rp.s.t), rc.result);
        if (rc.result < 0) {
            EXPECT_EQ(last_error, rc.code);
        }
        // An empty list changes nothing; a good element sets its stream.
        EXPECT_EQ(rp.s->streams->result->bytes_sent, rc.doc == docs[5] ? 5u : 0u);
    }
}


// ---- Bounds and deadlines ------------------------------------------------

using test_support::run_in_child;

// A peer that reads nothing: the frame and then a lone state byte give up
// at their deadlines instead of waiting for ever.
TEST(Deadlines, WritesToAPeerThatReadsNothingGiveUp)
{
    // Run in a child so that a write which never gives up is killed after 60 seconds and does not
    // stall the whole program. The child reports through its exit code.
    const int status = run_in_child(
        [] {
            socket_pair p;
            const int small = 4096;
            // With a small send buffer the 200000 bytes cannot all be taken by the kernel, so the
            // frame has to wait for a reader.
            setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            cJSON *doc = cJSON_CreateObject();
            cJSON_AddStringToObject(doc, "text", std::string(200000, 'x').c_str());
            const bool frame_failed = send_json(p.fd[0], doc) == -1;
            cJSON_Delete(doc);
            engine_test e('s');
            e->control_socket = p.fd[0];
            // Uses up whatever room is left, until not even one byte is taken. MSG_DONTWAIT ends
            // the loop there instead of blocking, and the state byte that follows must then run
            // into its own deadline.
            while (send(p.fd[0], "x", 1, MSG_DONTWAIT) == 1) {
            }
            const bool state_failed = send_state(e.t, CTRL_SHOW_RESULTS) == -1;
            e->control_socket = -1;
            return frame_failed && state_failed ? 0 : 1;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(status, 0);
}

// Lengths past what a side can need are refused before anything is read
// or allocated: a server takes parameters and a client's results, far
// smaller than the results a client takes with the server's output.
TEST(Bounds, EachSideRefusesDocumentsPastItsBound)
{
    const std::string small = "[" + std::string(100, ' ') + "]";
    // The same length is tried against both limits: one byte past the server's bound is refused
    // there and accepted by a client.
    for (const auto &[limits, length, parsed] :
         {std::tuple{server_document_limits, server_document_limits.max_length + 1, false},
          std::tuple{client_document_limits, server_document_limits.max_length + 1, true}}) {
        socket_pair p;
        // Brackets around length - 2 blanks make exactly length bytes of valid JSON, an empty
        // array, so a refusal can only be due to the size.
        std::string doc = "[" + std::string(length - 2, ' ') + "]";
        // The refusing side closes early: the writer must see EPIPE, not die.
        std::thread writer([&] {
            const uint32_t len = htonl(static_cast<uint32_t>(doc.size()));
            if (send(p.fd[1], &len, 4, MSG_NOSIGNAL) == 4)
                send(p.fd[1], doc.data(), doc.size(), MSG_NOSIGNAL);
        });
        cJSON *got = receive_json(p.fd[0], limits);
        EXPECT_EQ(got != nullptr, parsed) << length;
        cJSON_Delete(got);
        // Closed before the join: after a refusal the body is unread and the writer may be blocked
        // on a full buffer, and only the close lets its send return.
        p.close_end(0);
        writer.join();
    }
}

// A tree that would take more than the budget is refused, and so is one
// the allocator cannot give: the parse fails, the program goes on.
TEST(Bounds, ParseStaysWithinItsBudgetAndSurvivesAllocationFailure)
{
    std::string zeros = "[0";
    // Each element takes two bytes of text but a whole tree node in memory. One MiB of text makes
    // about half a million nodes, for which a 4 MiB budget would leave only eight bytes each,
    // while 256 MiB is ample.
    while (zeros.size() < (1u << 20))
        zeros += ",0";
    zeros += "]";
    EXPECT_EQ(json_parse_exact(zeros.data(), zeros.size(), 4u << 20), nullptr);
    cJSON *fits = json_parse_exact(zeros.data(), zeros.size(), 256u << 20);
    EXPECT_NE(fits, nullptr);
    cJSON_Delete(fits);

#if !defined(__SANITIZE_ADDRESS__)
    // A 32 MiB document read under an address-space limit far below what
    // its tree would take.
    const int status = run_in_child(
        [] {
            std::string doc = "[0";
            doc.reserve(client_document_limits.max_length);
            // Leaves room for one more ",0" and the closing bracket, so the finished document
            // stays below the client's bound and is not refused for its length.
            while (doc.size() + 3 < client_document_limits.max_length)
                doc += ",0";
            doc += "]";
            rlimit now{};
            getrlimit(RLIMIT_AS, &now);
            // The limit holds for the child alone and is set after the document has been built.
            // AddressSanitizer reserves far more address space than this for itself, which is why
            // its builds skip this part.
            const rlimit as{300ul << 20, now.rlim_max};
            // 2 tells a limit that could not be set from 1, a document that was parsed after all.
            if (setrlimit(RLIMIT_AS, &as) != 0)
                return 2;
            socket_pair p;
            // The document is far larger than a socket buffer, so it has to be written while
            // receive_json reads.
            std::thread writer([&] {
                write_frame(p.fd[1], doc);
            });
            cJSON *got = receive_json(p.fd[0], client_document_limits);
            writer.join();
            return got == nullptr ? 0 : 1;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(status, 0);
#endif
}

} // namespace
