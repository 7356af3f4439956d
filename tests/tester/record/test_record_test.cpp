// SPDX-License-Identifier: MIT
// The test record: defaults, the clear between two server tests, protocol
// selection, CPU pinning, select sets and the stop-signal path.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "ctrl_state.h"
#include "errors.h"
#include "helpers.h"
#include "protocol.h"
#include "test.h"

namespace {

TEST(TestRecord, Defaults)
{
    test_record t;
    EXPECT_EQ(t->role, 0);
    ASSERT_NE(t->protocol, nullptr);
    EXPECT_EQ(t->protocol->id, PROTO_TCP);
    EXPECT_STREQ(t->protocol->name, "TCP");
    ASSERT_NE(t->protocols->next, nullptr);
    EXPECT_EQ(t->protocols->next->id, PROTO_UDP);
    EXPECT_EQ(t->server_port, 5201);
    EXPECT_EQ(t->duration, 10);
    EXPECT_EQ(t->num_streams, 1);
    EXPECT_EQ(t->settings->blksize, 131072);
    EXPECT_EQ(t->settings->format, 'a');
    EXPECT_DOUBLE_EQ(t->stats_interval, 1.0);
    EXPECT_DOUBLE_EQ(t->reporter_interval, 1.0);
    EXPECT_EQ(t->sender_has_retransmits, 0);
    EXPECT_EQ(t->affinity, -1);
    EXPECT_EQ(t->server_affinity, -1);
    EXPECT_EQ(t->control_socket, -1);
    EXPECT_EQ(t->stream_listen_socket, -1);
    EXPECT_EQ(t->sends_per_pass, 10);
    EXPECT_EQ(t->output, stdout);
    EXPECT_NE(t->stats_callback, nullptr);
    EXPECT_NE(t->reporter_callback, nullptr);
    EXPECT_NE(t->on_test_finish, nullptr);
}

TEST(TestRecord, ClearForNextRestoresEveryPerTestField)
{
    test_record t;
    ASSERT_EQ(parse(t.t, {"-s", "-p", "6000", "-V", "-J", "-B", "127.0.0.1"}), 0);

    // What one client's parameters leave behind.
    t->sender = 1;
    t->reverse = 1;
    t->no_delay = 1;
    ASSERT_EQ(select_protocol(t.t, PROTO_UDP), 0);
    t->state = CTRL_TEST_RUNNING;
    t->done = 1;
    t->omit = 5;
    t->duration = 30;
    t->num_streams = 4;
    t->server_affinity = 2;
    t->control_socket = 7;
    t->stream_listen_socket = 8;
    t->total_bytes = 100;
    t->total_blocks = 10;
    t->udp_counters_64bit = 1;
    t->sends_per_pass = 3;
    t->cookie[0] = 'x';
    t->title = "client title";
    t->congestion = "reno";
    t->get_server_output = 1;
    t->no_fq_socket_pacing = 1;
    t->server_output_lines.push_back("line");
    t->cpu_util[CPU_UTIL_TOTAL] = 70.0;
    t->remote_cpu_util[CPU_UTIL_SYSTEM] = 12.5;
    settings &s = *t->settings;
    s.rate = 1000;
    s.blksize = 1000;
    s.window = 1000;
    s.burst = 5;
    s.mss = 1000;
    s.tos = 32;
    s.flowlabel = 9;
    s.bytes = 1000;
    s.blocks = 10;
    FD_SET(3, &t->read_set);
    FD_SET(4, &t->write_set);

    test_clear_for_next(t.t);

    EXPECT_EQ(t->role, 's');
    EXPECT_EQ(t->sender, 0);
    EXPECT_EQ(t->reverse, 0);
    EXPECT_EQ(t->no_delay, 0);
    EXPECT_EQ(t->sender_has_retransmits, 0);
    EXPECT_EQ(t->protocol->id, PROTO_TCP);
    EXPECT_EQ(t->state, CTRL_NONE);
    EXPECT_EQ(t->done, 0);
    EXPECT_EQ(t->omit, 0);
    EXPECT_EQ(t->duration, 10);
    EXPECT_EQ(t->num_streams, 1);
    EXPECT_EQ(t->server_affinity, -1);
    EXPECT_EQ(t->control_socket, -1);
    EXPECT_EQ(t->stream_listen_socket, -1);
    EXPECT_EQ(t->total_bytes, 0u);
    EXPECT_EQ(t->total_blocks, 0u);
    EXPECT_EQ(t->udp_counters_64bit, 0);
    EXPECT_EQ(t->sends_per_pass, 10);
    EXPECT_EQ(t->cookie[0], 0);
    EXPECT_FALSE(t->title);
    EXPECT_FALSE(t->congestion);
    EXPECT_EQ(t->get_server_output, 0);
    EXPECT_EQ(t->no_fq_socket_pacing, 0);
    EXPECT_TRUE(t->server_output_lines.empty());
    // The next client must not see this one's CPU figures.
    for (int i = 0; i < CPU_UTIL_COUNT; ++i) {
        EXPECT_EQ(t->cpu_util[i], 0.0);
        EXPECT_EQ(t->remote_cpu_util[i], 0.0);
    }
    EXPECT_EQ(s.rate, 0u);
    EXPECT_EQ(s.blksize, 131072);
    EXPECT_EQ(s.window, 0);
    EXPECT_EQ(s.burst, 0);
    EXPECT_EQ(s.mss, 0);
    EXPECT_EQ(s.tos, 0);
    EXPECT_EQ(s.flowlabel, 0);
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_EQ(s.blocks, 0u);
    EXPECT_FALSE(FD_ISSET(3, &t->read_set));
    EXPECT_FALSE(FD_ISSET(4, &t->write_set));

    // The server's own command line stays.
    EXPECT_EQ(t->server_port, 6000);
    EXPECT_EQ(t->verbose, 1);
    EXPECT_EQ(t->json_output, 1);
    EXPECT_EQ(*t->bind_host, "127.0.0.1");
}

TEST(TestRecord, UnknownProtocolKeepsTheCurrentOne)
{
    test_record t;
    last_error = ERR_NONE;
    EXPECT_EQ(select_protocol(t.t, PROTO_SCTP), -1);
    EXPECT_EQ(last_error, ERR_NO_PROTOCOL);
    EXPECT_EQ(t->protocol->id, PROTO_TCP);
}

TEST(TestRecord, ImpossibleCpuFails)
{
    test_record t;
    last_error = ERR_NONE;
    EXPECT_EQ(pin_to_cpu(t.t, 1024), -1);
    EXPECT_EQ(last_error, ERR_AFFINITY);
    EXPECT_EQ(pin_to_cpu(t.t, -1), -1);
}

TEST(TestRecord, SelectSetsRefuseDescriptorsTheyCannotHold)
{
    test_record t;
    EXPECT_EQ(test_select_add(t.t, 5, &t->read_set), 0);
    EXPECT_TRUE(FD_ISSET(5, &t->read_set));
    EXPECT_EQ(t->max_fd, 5);

    last_error = ERR_NONE;
    EXPECT_EQ(test_select_add(t.t, FD_SETSIZE, &t->read_set), -1);
    EXPECT_EQ(last_error, ERR_SELECT);
    EXPECT_EQ(t->max_fd, 5);
}

// The stop-signal path: what it prints, which state byte the peer gets.
class Interrupt : public testing::Test {
protected:
    temp_dir dir;
    std::string log = dir.file("log");
    test_record t;
    int peer = -1;

    void SetUp() override
    {
        t->output = fopen(log.c_str(), "w");
        ASSERT_NE(t->output, nullptr);
    }
    void TearDown() override
    {
        fclose(t->output);
        t->output = stdout;
        if (peer >= 0)
            close(peer);
    }
    void connect_control()
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        t->control_socket = sv[0];
        peer = sv[1];
    }
    // The state byte the interrupted side sent, or -100 for none.
    int sent_state()
    {
        close(t->control_socket);
        signed char b;
        return read(peer, &b, 1) == 1 ? b : -100;
    }
};

TEST_F(Interrupt, ClientShowsResultsAndTellsTheServer)
{
    t->role = 'c';
    connect_control();
    t->reporter_callback = [](test *tp) {
        fprintf(tp->output, "report in state %d\n", tp->state);
    };
    EXPECT_EXIT(handle_interrupt(t.t), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "report in state 14\n"
                              "tarvo3: interrupt - the client has terminated\n");
    EXPECT_EQ(sent_state(), CTRL_CLIENT_STOPPED);
}

TEST_F(Interrupt, IdleServerOnlyTellsAConnectedClient)
{
    t->role = 's';
    t->reporter_callback = [](test *tp) { fputs("report\n", tp->output); };
    EXPECT_EXIT(handle_interrupt(t.t), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "tarvo3: interrupt - the server has terminated\n");

    connect_control();
    EXPECT_EXIT(handle_interrupt(t.t), testing::ExitedWithCode(1), "");
    EXPECT_EQ(sent_state(), CTRL_SERVER_STOPPED);
}

TEST_F(Interrupt, RunningServerReportsFirst)
{
    t->role = 's';
    t->state = CTRL_TEST_RUNNING;
    connect_control();
    t->reporter_callback = [](test *tp) { fputs("report\n", tp->output); };
    EXPECT_EXIT(handle_interrupt(t.t), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "report\ntarvo3: interrupt - the server has terminated\n");
    EXPECT_EQ(sent_state(), CTRL_SERVER_STOPPED);
}

} // namespace
