// SPDX-License-Identifier: MIT
// The text reporters on fixed inputs: every line byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "bare_stream.h"
#include "captured_output.h"
#include "ctrl_state.h"
#include "report.h"
#include "stats.h"
#include "stream.h"
#include "test.h"

namespace {

// A defaulted record that writes into a temporary file, with streams made
// by hand; destroyed with them at the end of the scope.
class report_test : public ::testing::Test {
protected:
    report_test()
    {
        t = test_create();
        test_set_defaults(t);
        t->role = 'c';
        t->output = tmpfile();
    }
    // The file pointer is saved first, because the record that holds it is gone by the time the
    // file is closed.
    ~report_test() override
    {
        FILE *out = t->output;
        test_destroy(t);
        fclose(out);
    }

    // A stream labelled with socket number fd, its data phase started at
    // second 1000.
    stream *add_stream(int fd)
    {
        // Counts the streams before adding the new one. The ids then run 1, 3, 4 and so on,
        // leaving out 2: with one stream present, the next gets 1 + 2 = 3. The number in brackets
        // in the output is the fd, not this id.
        int count = 0;
        for (const stream *s = t->streams; s; s = s->next)
            ++count;
        stream *sp = append_bare_stream(t, fd);
        sp->id = count == 0 ? 1 : count + 2;
        return sp;
    }

    // An interval of the stream from second from to second to.
    interval_results &add_interval(stream *sp, double from, double to, uint64_t bytes)
    {
        // Stores the interval and returns a reference to the stored record, not to the local one,
        // so a test can still fill in retransmits, loss or jitter before it reports. It also moves
        // the stream's end time, so the summary covers everything up to the latest interval.
        interval_results ir{};
        ir.bytes = bytes;
        ir.start = at(from);
        ir.end = at(to);
        ir.duration = static_cast<float>(to - from);
        append_interval_results(sp, &ir);
        sp->result->end_time = ir.end;
        return *sp->result->intervals_tail;
    }

    // Rounds to the nearest microsecond and then splits, so 1.25 becomes 1250000 and gives second
    // 1001 with 250000 microseconds. Adding 0.5 before the cut rounds properly for offsets of zero
    // or more.
    static timeval at(double offset)
    {
        const long usec = static_cast<long>(offset * 1000000 + 0.5);
        return {1000 + usec / 1000000, usec % 1000000};
    }

    std::string output() { return captured_output(t->output); }

    // Calls the text reporter directly instead of through the record's callback, so the result
    // does not depend on which one is installed.
    void report(int8_t state)
    {
        t->state = state;
        tarvo_reporter_callback(t);
    }

    test *t;
};

// Sizes use steps of 1024 and rates steps of 1000: 1048576 bytes print as 1.00 MBytes, but 8388608
// bits per second as 8.39 Mbits/sec. The second report prints only the newest interval and does
// not repeat the heading.
TEST_F(report_test, tcp_sender_interval_with_retransmits_and_cwnd)
{
    t->sender = 1;
    t->sender_has_retransmits = 1;
    stream *sp = add_stream(4);
    interval_results &ir = add_interval(sp, 0, 1, 1048576);
    ir.interval_retrans = 3;
    ir.snd_cwnd = 65536;
    report(CTRL_TEST_RUNNING);
    interval_results &next = add_interval(sp, 1, 2, 2097152);
    next.omitted = 1;
    next.snd_cwnd = 1024;
    report(CTRL_TEST_RUNNING);
    EXPECT_EQ(output(),
              "[ ID] Interval           Transfer     Bandwidth       Retr  Cwnd\n"
              "[  4]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec    3   64.0 KBytes       \n"
              "[  4]   1.00-2.00   sec  2.00 MBytes  16.8 Mbits/sec    0   1.00 KBytes       (omitted)\n");
}

TEST_F(report_test, tcp_receiver_streams_get_separators_and_sums)
{
    // Set by hand, because add_stream in this fixture does not count. More than one stream is what
    // brings in the [SUM] lines, and from the second interval on the separator.
    t->num_streams = 2;
    stream *a = add_stream(5);
    stream *b = add_stream(6);
    add_interval(a, 0, 1, 1024);
    add_interval(b, 0, 1, 3072);
    report(CTRL_TEST_RUNNING);
    add_interval(a, 1, 2, 1048576);
    add_interval(b, 1, 2, 1048576);
    // Marks the test as omitting while both stream records stay unmarked, so "(omitted)" must show
    // up on the [SUM] line alone. In the first interval, 1024 + 3072 bytes add up to 4.00 KBytes.
    t->omitting = 1;
    report(CTRL_TEST_RUNNING);
    EXPECT_EQ(output(),
              "[ ID] Interval           Transfer     Bandwidth\n"
              "[  5]   0.00-1.00   sec  1.00 KBytes  8.19 Kbits/sec                  \n"
              "[  6]   0.00-1.00   sec  3.00 KBytes  24.6 Kbits/sec                  \n"
              "[SUM]   0.00-1.00   sec  4.00 KBytes  32.8 Kbits/sec                  \n"
              "- - - - - - - - - - - - - - - - - - - - - - - - -\n"
              "[  5]   1.00-2.00   sec  1.00 MBytes  8.39 Mbits/sec                  \n"
              "[  6]   1.00-2.00   sec  1.00 MBytes  8.39 Mbits/sec                  \n"
              "[SUM]   1.00-2.00   sec  2.00 MBytes  16.8 Mbits/sec                  (omitted)\n");
}

TEST_F(report_test, udp_receiver_interval_without_datagrams_loses_nothing)
{
    select_protocol(t, 2);
    stream *sp = add_stream(7);
    // No bytes and no datagrams: the loss share has a zero divisor here and must still read 0/0
    // (0%). The jitter is kept in seconds, so 0.00125 prints as 1.250 ms.
    interval_results &ir = add_interval(sp, 0, 1, 0);
    ir.jitter = 0.00125;
    report(CTRL_TEST_RUNNING);
    interval_results &next = add_interval(sp, 1, 2, 8192);
    next.interval_lost = 1;
    next.interval_packet_count = 4;
    report(CTRL_TEST_RUNNING);
    EXPECT_EQ(output(),
              "[ ID] Interval           Transfer     Bandwidth       Jitter    Lost/Total Datagrams\n"
              "[  7]   0.00-1.00   sec  0.00 Bytes  0.00 bits/sec  1.250 ms  0/0 (0%)  \n"
              "[  7]   1.00-2.00   sec  8.00 KBytes  65.5 Kbits/sec  0.000 ms  1/4 (25%)  \n");
}

// The loss share reads as a plain number at either end of its range, in
// the interval lines and the summary alike.
TEST_F(report_test, udp_loss_percent_is_a_plain_number)
{
    select_protocol(t, 2);
    stream *sp = add_stream(7);
    // Shares below 100 are rounded to two significant digits: 99.5 becomes 100, and 12.5 becomes
    // 12 because the tie goes to the even digit. One lost in 2000000000 is 0.00000005 percent and
    // has to be written out in full.
    const struct {
        int32_t lost, packets;
        const char *text;
    } cases[] = {
        {4, 4, "4/4 (100%)"},
        {199, 200, "199/200 (100%)"},
        {1, 8, "1/8 (12%)"},
        {1, 3, "1/3 (33%)"},
        {1, 400, "1/400 (0.25%)"},
        {1, 2000000000, "1/2000000000 (0.00000005%)"},
        {0, 9, "0/9 (0%)"},
    };
    double from = 0;
    // Each case adds the next one-second interval to the same stream, and the reporter picks up
    // the latest. The search text includes the spaces around the figure, so 4/4 cannot match
    // inside a longer number.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        interval_results &ir = add_interval(sp, from, from + 1, 8192);
        from += 1;
        ir.interval_lost = c.lost;
        ir.interval_packet_count = c.packets;
        report(CTRL_TEST_RUNNING);
        EXPECT_NE(output().find(std::string("  ") + c.text + "  \n"), std::string::npos) << output();
    }
    // The summary takes its loss from the stream's totals, not from the intervals added above, so
    // setting these two is enough for 10/10.
    sp->packet_count = 10;
    sp->lost_count = 10;
    report(CTRL_SHOW_RESULTS);
    EXPECT_NE(output().find("  10/10 (100%)  \n"), std::string::npos) << output();
    // Plain %g style formatting with two digits would print 100 as 1e+02 and the tiny share as
    // 5e-08; neither form may appear anywhere.
    EXPECT_EQ(output().find("e+"), std::string::npos) << output();
    EXPECT_EQ(output().find("e-"), std::string::npos) << output();
}

// Printing gives up at the first stream without data, so two streams yield one
// print_interval_results message, not two. The sum then reports its own error, and no heading or
// figures are printed.
TEST_F(report_test, stream_without_intervals_stops_the_report)
{
    t->num_streams = 2;
    add_stream(4);
    add_stream(5);
    report(CTRL_TEST_RUNNING);
    EXPECT_EQ(output(),
              "tarvo3: print_interval_results error: interval_results is NULL\n"
              "tarvo3: tarvo_print_intermediate error: interval_results is NULL\n");
}

TEST_F(report_test, summary_of_a_client_sender_with_two_streams)
{
    t->sender = 1;
    t->sender_has_retransmits = 1;
    t->num_streams = 2;
    t->verbose = 1;
    // Index 0 is the total, 1 the user share and 2 the system share. This side is the sender, so
    // its figures come first on the CPU line. The line and the "Test Complete" text appear here
    // with verbose set, and are absent from the summaries without it.
    t->cpu_util[0] = 12.34;
    t->cpu_util[1] = 2.0;
    t->cpu_util[2] = 10.34;
    t->remote_cpu_util[0] = 5.0;
    t->remote_cpu_util[1] = 1.25;
    t->remote_cpu_util[2] = 3.75;
    stream *a = add_stream(4);
    stream *b = add_stream(5);
    for (stream *sp : {a, b}) {
        add_interval(sp, 0, 2, 2097152);
        // The sender line shows 3145728 - 1048576 = 2097152 bytes, or 2.00 MBytes, and over 2
        // seconds 8.39 Mbits/sec. The retransmits set below are totals, so the interval lines
        // still show 0 while the [SUM] line shows 2 + 2 = 4.
        sp->result->bytes_sent = 3145728;
        sp->result->bytes_sent_omitted = 1048576;
        sp->result->bytes_received = 1048576;
        sp->result->retrans = 2;
    }
    report(CTRL_SHOW_RESULTS);
    EXPECT_EQ(output(),
              "[ ID] Interval           Transfer     Bandwidth       Retr  Cwnd\n"
              "[  4]   0.00-2.00   sec  2.00 MBytes  8.39 Mbits/sec    0   0.00 Bytes       \n"
              "[  5]   0.00-2.00   sec  2.00 MBytes  8.39 Mbits/sec    0   0.00 Bytes       \n"
              "[SUM]   0.00-2.00   sec  4.00 MBytes  16.8 Mbits/sec    0             \n"
              "- - - - - - - - - - - - - - - - - - - - - - - - -\n"
              "Test Complete. Summary Results:\n"
              "[ ID] Interval           Transfer     Bandwidth       Retr\n"
              "[  4]   0.00-2.00   sec  2.00 MBytes  8.39 Mbits/sec    2             sender\n"
              "[  4]   0.00-2.00   sec  1.00 MBytes  4.19 Mbits/sec                  receiver\n"
              "[  5]   0.00-2.00   sec  2.00 MBytes  8.39 Mbits/sec    2             sender\n"
              "[  5]   0.00-2.00   sec  1.00 MBytes  4.19 Mbits/sec                  receiver\n"
              "[SUM]   0.00-2.00   sec  4.00 MBytes  16.8 Mbits/sec    4             sender\n"
              "[SUM]   0.00-2.00   sec  2.00 MBytes  8.39 Mbits/sec                  receiver\n"
              "CPU Utilization: local/sender 12.3% (2.0%u/10.3%s), remote/receiver 5.0% (1.2%u/3.8%s)\n");
}

// A receiving server has no sent count, so the sender line reads 0.00 Bytes but is still printed.
// CTRL_TEST_FINISHED leads to the same kind of summary as CTRL_SHOW_RESULTS, with the last
// interval printed first.
TEST_F(report_test, summary_of_a_server_receiver_shows_no_sent_bytes)
{
    t->role = 's';
    stream *sp = add_stream(5);
    add_interval(sp, 0, 1, 1048576);
    sp->result->bytes_received = 1048576;
    report(CTRL_TEST_FINISHED);
    EXPECT_EQ(output(),
              "[ ID] Interval           Transfer     Bandwidth\n"
              "[  5]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec                  \n"
              "- - - - - - - - - - - - - - - - - - - - - - - - -\n"
              "[ ID] Interval           Transfer     Bandwidth\n"
              "[  5]   0.00-1.00   sec  0.00 Bytes  0.00 bits/sec                  sender\n"
              "[  5]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec                  receiver\n");
}

TEST_F(report_test, summary_of_a_file_transfer_and_the_servers_output)
{
    // mkstemp writes the final name into this array, so it must be writable; the same name is
    // later expected in the output.
    char path[] = "/tmp/tarvo3-report.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Gives the file a size of 4 MBytes without writing data. The report compares that size with
    // the 1 MByte sent, hence 25%.
    ASSERT_EQ(ftruncate(fd, 4194304), 0);
    t->sender = 1;
    t->diskfile_name = path;
    t->get_server_output = 1;
    t->server_output_text = std::string("Accepted connection from 127.0.0.1, port 1\n");
    stream *sp = add_stream(4);
    sp->diskfile_fd = fd;  // the stream closes it
    add_interval(sp, 0, 1, 1048576);
    sp->result->bytes_sent = 1048576;
    sp->result->bytes_received = 1048576;
    report(CTRL_SHOW_RESULTS);
    unlink(path);
    const std::string out = output();
    // Covers the end of the output only, since the interval lines come before it. The file line
    // belongs between the sender and receiver lines, and the server's text is followed by one
    // extra newline after its own.
    const std::string tail =
        "[ ID] Interval           Transfer     Bandwidth\n"
        "[  4]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec                  sender\n"
        "        Sent 1.00 MByte / 4.00 MByte (25%) of " + std::string(path) + "\n"
        "[  4]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec                  receiver\n"
        "\nServer output:\nAccepted connection from 127.0.0.1, port 1\n\n";
    // Stops the test if the output is too short, because the subtraction in the next line would
    // otherwise wrap around.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_FALSE(t->server_output_text);  // printed once
}

// The prefix is added per call, not per line, so two calls that build one line give "lab:  alab:
// 7". After the role changes to server, the same title is left out.
TEST_F(report_test, title_prefixes_every_piece_on_the_client_only)
{
    t->title = std::string("lab");
    test_printf(t, "%s", "a");
    test_printf(t, "%d\n", 7);
    t->role = 's';
    test_printf(t, "%s\n", "server");
    EXPECT_EQ(output(), "lab:  alab:  7\nserver\n");
}

TEST_F(report_test, server_keeps_its_lines_cut_at_1023_characters)
{
    t->role = 's';
    t->get_server_output = 1;
    const std::string longer(2000, 'x');
    // The return value is the number of characters printed. A server asked for its output also
    // keeps each piece in server_output_lines, and the 1023-character cut applies to the kept copy
    // and to the file alike.
    EXPECT_EQ(test_printf(t, "%s", "one\n"), 4);
    test_printf(t, "%s", longer.c_str());
    ASSERT_EQ(t->server_output_lines.size(), 2u);
    EXPECT_EQ(t->server_output_lines[0], "one\n");
    EXPECT_EQ(t->server_output_lines[1], longer.substr(0, 1023));
    EXPECT_EQ(output(), "one\n" + longer.substr(0, 1023));
    // With neither role set, the call reports -1 instead of a length.
    t->role = 0;
    EXPECT_EQ(test_printf(t, "%s", "nobody"), -1);
}

// The settings stay in place between the calls, so this also shows the order of preference: a byte
// count wins over a block count, and a block count wins over the duration. 10000000000 bytes is
// more than 32 bits can hold and prints in full.
TEST_F(report_test, test_start_lines_by_end_condition)
{
    t->verbose = 1;
    t->num_streams = 2;
    t->omit = 3;
    report_test_start(t);
    t->settings->blocks = (1ull << 32) + 5;
    report_test_start(t);
    t->settings->bytes = 10000000000ull;
    report_test_start(t);
    EXPECT_EQ(output(),
              "Starting Test: protocol: TCP, 2 streams, 131072 byte blocks, omitting 3 seconds, 10 second test\n"
              "Starting Test: protocol: TCP, 2 streams, 131072 byte blocks, omitting 3 seconds, 5 blocks to send\n"
              "Starting Test: protocol: TCP, 2 streams, 131072 byte blocks, omitting 3 seconds, 10000000000 bytes to send\n");
}

// The local address is IPv4 in IPv6 form and loses its prefix; the remote one is true IPv6 and
// must come out unchanged. Ports are stored in network order, as a socket call would leave them.
TEST_F(report_test, stream_line_drops_the_mapped_prefix)
{
    stream *sp = add_stream(9);
    auto &local = reinterpret_cast<sockaddr_in6 &>(sp->local_addr);
    local.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:10.0.0.1", &local.sin6_addr);
    local.sin6_port = htons(5201);
    auto &remote = reinterpret_cast<sockaddr_in6 &>(sp->remote_addr);
    remote.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &remote.sin6_addr);
    remote.sin6_port = htons(40000);
    report_new_stream(sp);
    EXPECT_EQ(output(), "[  9] local 10.0.0.1 port 5201 connected to fe80::1 port 40000\n");
}

TEST_F(report_test, client_connect_lines)
{
    t->server_host = std::string("router.lan");
    t->server_port = 5202;
    // Adds the second line; without reverse mode only the "Connecting to host" line would apply.
    // No connection is needed, because both lines come from the record's own host and port.
    t->reverse = 1;
    report_on_connect(t);
    EXPECT_EQ(output(),
              "Connecting to host router.lan, port 5202\n"
              "Reverse mode, remote host router.lan is sending\n");
}

} // namespace
