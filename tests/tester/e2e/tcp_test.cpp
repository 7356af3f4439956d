// SPDX-License-Identifier: MIT
// TCP tests of the real programs against each other on loopback, over IPv4
// and IPv6: end conditions, directions, options, reports and totals.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include <unistd.h>

#include "harness.h"

namespace {

using namespace e2e;

struct family {
    const char *name;
    const char *host;
};

void PrintTo(const family &f, std::ostream *os)
{
    *os << f.name;
}

class tcp_test : public ::testing::TestWithParam<family> {
protected:
    server srv;
    const char *host() const { return GetParam().host; }
    outcome client(const std::vector<std::string> &args,
                   std::chrono::milliseconds limit = 40s)
    {
        return run_client(host(), srv.port(), args, limit);
    }
};

std::string random_file(const std::string &path, size_t size)
{
    std::mt19937 gen(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (char &c : data)
        c = static_cast<char>(gen());
    std::ofstream(path, std::ios::binary) << data;
    return data;
}

// The end of the summary's time range ("0.00-X.XX sec ... sender").
double summary_seconds(const std::string &out)
{
    const std::vector<std::string> m = first_match(out, R"(\[ *\d+\]   0\.00-(\d+\.\d+) +sec .*sender)");
    return m.empty() ? -1 : std::stod(m[1]);
}

// The summary spans the test time. A wrong period is a whole interval (or
// the omit period) off; within half a second is how late the timers of a
// loaded machine may fire.
void expect_test_length(const std::string &out, double seconds)
{
    EXPECT_NEAR(summary_seconds(out), seconds, 0.5) << out;
}

// Achieved rate of the sender, in bit/s.
double achieved_rate(const outcome &r)
{
    const totals t = totals_of(r.out, false);
    const double seconds = summary_seconds(r.out);
    if (t.sent.empty() || seconds <= 0)
        return -1;
    return t.sent[0].bytes * 8 / seconds;
}

TEST_P(tcp_test, default_test_runs_ten_intervals_and_both_summaries)
{
    const outcome r = client({"-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_matches(r.out, R"(^\[ ID\] Interval           Transfer     Bandwidth       Retr  Cwnd$)"), 1);
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] +\d+\.\d\d-\d+\.\d\d +sec  .*Bytes  .*bits/sec +\d+ +.*Bytes +$)"), 10)
        << r.out;
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\]   0\.00-10\.\d\d  sec  .*bits/sec +\d+             sender$)"), 1)
        << r.out;
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\]   0\.00-10\.\d\d  sec  .*bits/sec                  receiver$)"), 1);
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] local \S+ port \d+ connected to \S+ port \d+$)"), 1);
    EXPECT_NE(r.out.find(std::string("Connecting to host ") + host() + ", port " +
                         std::to_string(srv.port()) + "\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n\ntarvo Done.\n"), std::string::npos);
    expect_consistent(r.out, false, 1);
    ASSERT_TRUE(srv.wait_listening(2));
    EXPECT_EQ(count_matches(srv.out(), R"(^Accepted connection from (127\.0\.0\.1|::1), port \d+$)"), 1)
        << srv.out();
}

TEST_P(tcp_test, reverse_mode_receives_from_the_server)
{
    const outcome r = client({"-R", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Reverse mode, remote host ") + host() + " is sending\n"),
              std::string::npos);
    // The client receives: no retransmits per interval, the server's in the summary.
    EXPECT_EQ(count_matches(r.out, R"(^\[ ID\] Interval           Transfer     Bandwidth$)"), 1);
    EXPECT_EQ(count_matches(r.out, R"(^\[ ID\] Interval           Transfer     Bandwidth       Retr$)"), 1);
    expect_consistent(r.out, true, 1);
}

TEST_P(tcp_test, three_streams_have_ids_one_three_four_and_sums)
{
    const outcome r = client({"-P", "3", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.sent.size(), 3u);
    EXPECT_EQ(t.sent[0].id, 1);
    EXPECT_EQ(t.sent[1].id, 3);
    EXPECT_EQ(t.sent[2].id, 4);
    expect_consistent(r.out, false, 3);
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] local )"), 3);
    // Two intervals with a SUM each; the second and the summary open with
    // the separator.
    EXPECT_EQ(count_matches(r.out, R"(^\[SUM\] +\d+\.\d\d-\d+\.\d\d +sec .* +\d+ +$)"), 2) << r.out;
    EXPECT_EQ(count_matches(r.out, R"(^- - - - - - - - - - - - - - - - - - - - - - - - -$)"), 2);
    EXPECT_EQ(count_matches(r.out, R"(^\[SUM\]   0\.00-.*sender$)"), 1);
    EXPECT_EQ(count_matches(r.out, R"(^\[SUM\]   0\.00-.*receiver$)"), 1);
}

// A reached count ends each of the sending call's passes, which still
// start: the call can send up to one block per pass beyond the count.
TEST_P(tcp_test, byte_count_ends_the_test_within_one_sending_call)
{
    const double count = 50.0 * 1024 * 1024;
    const outcome r = client({"-n", "50M", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_GE(t.sent[0].bytes, count);
    EXPECT_LT(t.sent[0].bytes, count + 10 * 131072);
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, block_count_ends_the_test)
{
    const outcome r = client({"-k", "200", "-l", "64K", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.sent.size(), 1u);
    // Up to one more block on each of the sending call's later passes.
    EXPECT_LE(t.sent[0].bytes, (200.0 + 9) * 65536);
    EXPECT_GT(t.sent[0].bytes, 0);
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, time_limit_sets_the_intervals_and_summary_length)
{
    const outcome r = client({"-t", "3", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_test_length(r.out, 3.0);
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] +\d\.\d\d-\d\.\d\d +sec  .*Bytes +$)"), 3) << r.out;
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, omitted_intervals_are_marked_and_left_out_of_the_summary)
{
    const outcome r = client({"-O", "1", "-t", "2", "-b", "400M", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_matches(r.out, R"(sec  .*\(omitted\)$)"), 1) << r.out;
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] +\d\.\d\d-\d\.\d\d +sec  .*Bytes +$)"), 2) << r.out;
    // The measured period after the omit period is the test time, and
    // only its data counts.
    expect_test_length(r.out, 2.0);
    EXPECT_NEAR(achieved_rate(r), 400e6, 40e6) << r.out;
    // Each side ends its own omit period, the server a moment earlier: its
    // count may run ahead of the client's by what moves in that moment.
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.sent.size(), 1u);
    ASSERT_EQ(t.received.size(), 1u);
    EXPECT_LE(std::fabs(t.sent[0].bytes - t.received[0].bytes), socket_buffer_room());
}

TEST_P(tcp_test, zero_interval_prints_one_line_over_the_whole_test)
{
    const outcome r = client({"-i", "0", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\]   0\.00-2\.\d\d   sec  .*Bytes +$)"), 1) << r.out;
    EXPECT_EQ(count_matches(r.out, R"(^\[ *\d+\] +\d+\.\d\d-)"), 3);  // interval and two summary lines
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, rate_limit_holds_within_ten_percent)
{
    const outcome r = client({"-b", "200M", "-t", "3", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NEAR(achieved_rate(r), 200e6, 20e6) << r.out;
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, rate_limit_with_a_burst_holds_within_ten_percent)
{
    const outcome r = client({"-b", "200M/4", "-t", "3", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NEAR(achieved_rate(r), 200e6, 20e6) << r.out;
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, zerocopy_sends_through_sendfile)
{
    const outcome r = client({"-Z", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, socket_options_rebuild_the_listener_and_the_test_runs)
{
    const outcome r = client({"-N", "-M", "1200", "-w", "512K", "-C", "reno", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_consistent(r.out, false, 1);
    // The server is back to its plain listener for the next client.
    ASSERT_TRUE(srv.wait_listening(2));
    const outcome next = client({"-t", "1", "-d"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    expect_consistent(next.out, false, 1);
}

TEST_P(tcp_test, type_of_service_and_ipv6_flow_label)
{
    std::vector<std::string> args{"-S", "0x20", "-t", "1", "-d"};
    // The label is held exclusively and lingers after its socket closes: a
    // fixed one would fail a run beside, or just after, another run.
    if (std::string(GetParam().name) == "ipv6")
        args.insert(args.end(), {"-L", std::to_string(1 + getpid() % 1048575)});
    const outcome r = client(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_consistent(r.out, false, 1);
}

TEST_P(tcp_test, client_port_numbers_follow_the_streams)
{
    // The streams take cport and the two ports after it.
    const int cport = free_port(3);
    ASSERT_GT(cport, 0);
    const outcome r = client({"--cport", std::to_string(cport), "-B", host(), "-P", "3", "-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_consistent(r.out, false, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(count_matches(r.out, "^\\[ *\\d+\\] local \\S+ port " + std::to_string(cport + i) +
                                           " connected to "),
                  1)
            << r.out;
}

TEST_P(tcp_test, title_prefixes_every_client_line_and_no_server_line)
{
    const outcome r = client({"-T", "lab", "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &line : lines_of(r.out))
        EXPECT_EQ(line.rfind("lab:  ", 0), 0u) << line;
    ASSERT_TRUE(srv.wait_listening(2));
    EXPECT_EQ(srv.out().find("lab:"), std::string::npos);
}

TEST_P(tcp_test, server_output_comes_back_to_the_client)
{
    const outcome r = client({"--get-server-output", "-t", "2", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_consistent(r.out, false, 1);
    const size_t at = r.out.find("\nServer output:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string theirs = r.out.substr(at);
    EXPECT_EQ(count_matches(theirs, R"(^Accepted connection from )"), 1) << theirs;
    EXPECT_EQ(count_matches(theirs, R"(^\[ *\d+\] local )"), 1);
    EXPECT_EQ(count_matches(theirs, R"(^\[ *\d+\]   0\.00-.*receiver$)"), 1);
    // The listener banner came before the client asked.
    EXPECT_EQ(theirs.find("Server listening"), std::string::npos);
}

TEST_P(tcp_test, logfile_takes_the_whole_report)
{
    temp_dir dir;
    const std::string log = dir.file("client.log");
    const outcome r = client({"--logfile", log, "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Connecting to host "), std::string::npos);
    EXPECT_EQ(count_matches(text, R"(receiver$)"), 1) << text;
    EXPECT_NE(text.find("tarvo Done.\n"), std::string::npos);
}

TEST_P(tcp_test, verbose_adds_the_test_and_cpu_lines)
{
    const outcome r = client({"-V", "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *pattern :
         {R"(^tarvo 3\.1$)", R"(^Time: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$)",
          R"(^      Cookie: \S{36}$)", R"(^      TCP MSS: \d+ \(default\)$)",
          R"(^Starting Test: protocol: TCP, 1 streams, 131072 byte blocks, omitting 0 seconds, 1 second test$)",
          R"(^Test Complete\. Summary Results:$)",
          R"(^CPU Utilization: local/sender \d+\.\d% \(\d+\.\d%u/\d+\.\d%s\), remote/receiver \d+\.\d% \(\d+\.\d%u/\d+\.\d%s\)$)"})
        EXPECT_EQ(count_matches(r.out, pattern), 1) << pattern << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(loopback, tcp_test,
                         ::testing::Values(family{"ipv4", "127.0.0.1"}, family{"ipv6", "::1"}),
                         [](const auto &info) { return std::string(info.param.name); });

// -F: the receiver's file is a byte-exact prefix of the sender's, whose
// size is no multiple of the block length.
class file_test : public ::testing::TestWithParam<std::tuple<family, bool>> {};

TEST_P(file_test, received_file_is_an_exact_prefix_of_the_sent_one)
{
    const auto [fam, reverse] = GetParam();
    temp_dir dir;
    const std::string source = dir.file("source"), sink = dir.file("sink");
    const std::string data = random_file(source, 4 * 1024 * 1024 + 12345);
    // In reverse mode the server reads the file and the client writes it.
    server srv({"-F", reverse ? source : sink});
    // The rate keeps the data in flight at the end small, so that most of
    // the file arrives.
    std::vector<std::string> args{"-F", reverse ? sink : source, "-t", "3", "-l", "64K",
                                  "-b", "100M"};
    if (reverse)
        args.push_back("-R");
    const outcome r = run_client(fam.host, srv.port(), args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(srv.wait_listening(2));
    const std::string got = read_file(sink);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LE(got.size(), data.size());
    EXPECT_TRUE(got == data.substr(0, got.size())) << "the received file differs";
    if (!reverse) {
        EXPECT_EQ(count_matches(r.out, R"(^        Sent .* / .* \(100%\) of )" + source + "$"), 1)
            << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(loopback, file_test,
                         ::testing::Combine(::testing::Values(family{"ipv4", "127.0.0.1"},
                                                              family{"ipv6", "::1"}),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_reverse" : "_forward");
                         });

} // namespace
