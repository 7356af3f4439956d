// SPDX-License-Identifier: MIT
// The server's life across clients: a busy server, clients that vanish or
// are stopped, a stopped server, a failed set-up, and -1.
#include <sys/resource.h>

#include <fcntl.h>

#include <thread>

#include "harness.h"
#include "raw_client.h"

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

class lifecycle_test : public ::testing::TestWithParam<family> {
protected:
    const char *host() const { return GetParam().host; }

    // A client test in the background, with its own files.
    // --forceflush: the first interval line shows the test is running.
    std::unique_ptr<process> start_client(server &srv, const std::vector<std::string> &extra)
    {
        std::vector<std::string> args{"-c", host(), "-p", std::to_string(srv.port()),
                                      "--forceflush"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<process>(args, dir.file("client.out"), dir.file("client.err"));
    }

    // Checks that the server gives the next client a full test.
    void expect_next_client_served(server &srv, int banners)
    {
        ASSERT_TRUE(srv.wait_listening(banners)) << srv.out();
        const outcome r = run_client(host(), srv.port(), {"-t", "1", "-d"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expect_consistent(r.out, false, 1);
    }

    void interrupt_client(const std::vector<std::string> &extra);
    void terminate_server(const std::vector<std::string> &extra);

    temp_dir dir;
};

TEST_P(lifecycle_test, second_client_is_refused_while_the_first_completes)
{
    server srv({"--forceflush"});
    auto first = start_client(srv, {"-t", "3"});
    ASSERT_TRUE(first->wait_for_output("sec  "));
    const outcome second = run_client(host(), srv.port(), {"-t", "1"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("tarvo3: error - the server is busy running a test. try again later\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(first->wait(20s), 0) << first->out();
    EXPECT_EQ(count_matches(first->out(), "receiver$"), 1) << first->out();
    expect_next_client_served(srv, 2);
}

TEST_P(lifecycle_test, killed_client_ends_the_test_and_the_next_is_served)
{
    server srv({"--forceflush"});
    auto victim = start_client(srv, {"-t", "20"});
    ASSERT_TRUE(victim->wait_for_output("sec  "));
    ASSERT_TRUE(srv.proc().wait_for_output("sec  "));
    victim->signal(SIGKILL);
    ASSERT_TRUE(srv.proc().wait_for_output(
        "tarvo3: the client has unexpectedly closed the connection\n", 10s))
        << srv.out();
    expect_next_client_served(srv, 2);
}

// SIGINT on the client: it prints what it has, tells the server and exits
// with status 1; the server reports the stop and serves the next client.
void lifecycle_test::interrupt_client(const std::vector<std::string> &extra)
{
    server srv({"--forceflush"});
    std::vector<std::string> args{"-t", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto client = start_client(srv, args);
    ASSERT_TRUE(client->wait_for_output("sec  "));  // the first interval
    client->signal(SIGINT);
    EXPECT_EQ(client->wait(10s), 1);
    const std::string out = client->out();
    EXPECT_EQ(count_matches(out, "sender$"), 1) << out;
    EXPECT_EQ(count_matches(out, "receiver$"), 1) << out;
    EXPECT_NE(out.find("tarvo3: interrupt - the client has terminated\n"), std::string::npos) << out;
    ASSERT_TRUE(srv.proc().wait_for_output("tarvo3: the client has terminated\n", 10s)) << srv.out();
    EXPECT_EQ(count_matches(srv.out(), "receiver$"), 1) << srv.out();
    expect_next_client_served(srv, 2);
}

// SIGTERM on the server: it prints what it has, tells the client and exits
// with status 1; the client prints its results and fails with the stop.
void lifecycle_test::terminate_server(const std::vector<std::string> &extra)
{
    server srv({"--forceflush"});
    std::vector<std::string> args{"-t", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto client = start_client(srv, args);
    ASSERT_TRUE(client->wait_for_output("sec  "));
    ASSERT_TRUE(srv.proc().wait_for_output("sec  "));
    srv.proc().signal(SIGTERM);
    EXPECT_EQ(srv.proc().wait(10s), 1);
    EXPECT_NE(srv.out().find("tarvo3: interrupt - the server has terminated\n"), std::string::npos)
        << srv.out();
    EXPECT_EQ(count_matches(srv.out(), "receiver$"), 1) << srv.out();
    EXPECT_EQ(client->wait(10s), 1);
    const std::string out = client->out();
    EXPECT_EQ(count_matches(out, "sender$"), 1) << out;
    EXPECT_NE(out.find("tarvo3: error - the server has terminated\n"), std::string::npos) << out;
}

TEST_P(lifecycle_test, interrupted_client_reports_and_the_server_goes_on)
{
    interrupt_client({});
}

TEST_P(lifecycle_test, interrupted_receiving_client_reports_and_the_server_goes_on)
{
    interrupt_client({"-R"});
}

TEST_P(lifecycle_test, terminated_server_reports_to_its_client)
{
    terminate_server({});
}

TEST_P(lifecycle_test, terminated_sending_server_reports_to_its_client)
{
    terminate_server({"-R"});
}

// A stream that brings nothing after its first block (1 bit/s), with its
// receiving worker waiting for data, must hold up neither the intervals,
// which the loop samples meanwhile, nor a stop, nor the test's end, on
// either side.
TEST_P(lifecycle_test, quiet_stream_holds_up_no_interval_stop_or_end)
{
    for (const bool reverse : {false, true}) {
        for (const bool stop : {true, false}) {
            SCOPED_TRACE(std::string(reverse ? "client receives" : "server receives") +
                         (stop ? ", stopped" : ", to its end"));
            server srv({"--forceflush"});
            std::vector<std::string> args{"-c", host(), "-p", std::to_string(srv.port()),
                                          "--forceflush", "-t", stop ? "30" : "3",
                                          "-b", "1", "-l", "1K"};
            if (reverse)
                args.push_back("-R");
            temp_dir own;
            auto client = std::make_unique<process>(args, own.file("out"), own.file("err"));
            process &receiver = reverse ? *client : srv.proc();
            ASSERT_TRUE(wait_until([&] { return count_matches(receiver.out(), " sec ") >= 2; },
                                   10s))
                << receiver.out();
            if (stop) {
                receiver.signal(reverse ? SIGINT : SIGTERM);
                EXPECT_EQ(receiver.wait(10s), 1) << receiver.out();
                if (!reverse) {
                    EXPECT_EQ(client->wait(10s), 1) << client->out();
                }
                continue;
            }
            ASSERT_EQ(client->wait(15s), 0) << client->out() << srv.out();
            EXPECT_EQ(count_matches(client->out(), "receiver$"), 1) << client->out();
            expect_next_client_served(srv, 2);
        }
    }
}

// A stream that slows down from gigabits to a trickle: the receiver's mark,
// raised with the fast rate, must come down, or the trickle's data waits in
// the socket, out of its intervals, until a fast stream's mark has arrived.
TEST_P(lifecycle_test, slowed_stream_keeps_its_data_in_its_intervals)
{
    server srv({"--forceflush", "-i", "0.25"});
    raw_client c(host(), srv.port());
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send_document(
        R"({"tcp":true,"omit":0,"time":30,"parallel":1,"len":65536,"client_version":"3.1"})"));
    ASSERT_EQ(c.read_state(), open_streams);
    raw_client data(host(), srv.port());
    ASSERT_TRUE(data.send(raw_client::cookie.c_str(), raw_client::cookie.size() + 1));
    ASSERT_EQ(c.read_state(), begin_test);
    ASSERT_EQ(c.read_state(), test_running);
    const std::string block(16384, 'x');
    const auto start = clock::now();
    while (clock::now() - start < 500ms)
        ASSERT_TRUE(data.send(block));
    // 32 KiB every 50 ms: 160 KiB an interval, below a fast stream's mark
    // and above the mark of a stream of 64 KiB blocks.
    const auto slow = clock::now();
    while (clock::now() - slow < 2500ms) {
        ASSERT_TRUE(data.send(block.data(), 32768 / 2) && data.send(block.data(), 32768 / 2));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(wait_until([&] { return count_matches(srv.out(), " sec ") >= 12; }, 10s))
        << srv.out();
    int checked = 0;
    for (const auto &m : line_matches(srv.out(), R"(\] +(\d+\.\d+)-(\d+\.\d+) +sec +(\S+) (\w?)Bytes)")) {
        const double from = std::stod(m[1]), to = std::stod(m[2]);
        // The trickle's intervals.
        if (from < 0.5 || to > 2.75)
            continue;
        ++checked;
        EXPECT_GT(std::stod(m[3]), 0) << m[0] << "\n" << srv.out();
    }
    EXPECT_GE(checked, 8) << srv.out();
}

// The server fails while it opens its listener with the client's options;
// the client ends with the server's error text and system error, and the
// server goes on.
TEST_P(lifecycle_test, server_setup_failure_reaches_the_client_with_the_servers_error)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // -N makes the server rebuild its listener, where the algorithm fails.
        {{"-N", "-C", "no-such-algorithm"},
         "unable to set TCP_CONGESTION: Supplied congestion control algorithm not supported on this host"},
        // The kernel refuses so small a segment size: the server's errno.
        {{"-M", "1"}, "unable to set TCP/SCTP MSS: Invalid argument"},
    };
    server srv;
    int banners = 1;
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-t", "1"});
        const outcome r = run_client(host(), srv.port(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("tarvo3: error - " + c.message + "\n"), std::string::npos) << r.out;
        ASSERT_TRUE(srv.wait_listening(++banners));
        EXPECT_NE(srv.out().find("tarvo3: error - " + c.message + "\n"), std::string::npos)
            << srv.out();
    }
    expect_next_client_served(srv, banners);
}

TEST_P(lifecycle_test, one_off_server_exits_after_a_passed_test)
{
    server srv({"-1"});
    const outcome r = run_client(host(), srv.port(), {"-t", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(srv.proc().wait(10s), 0) << srv.out();
}

TEST_P(lifecycle_test, one_off_server_exits_after_a_failed_test)
{
    server srv({"-1"});
    const outcome r = run_client(host(), srv.port(), {"-N", "-C", "no-such-algorithm", "-t", "1"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(srv.proc().wait(10s), 0) << srv.out();
    EXPECT_EQ(count_matches(srv.out(), "^Server listening on "), 1);
}

// The server starts with its descriptors taken up to just below the size
// of a select set: its listener and control connection fit, the data
// connection does not.
void crowd_descriptors()
{
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_NOFILE, &lim);
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < FD_SETSIZE - 3;)
        fd = open("/dev/null", O_RDONLY);
}

TEST_P(lifecycle_test, descriptor_beyond_the_select_set_fails_the_test_not_the_server)
{
    server srv({}, crowd_descriptors);
    const outcome r = run_client(host(), srv.port(), {"-t", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("tarvo3: error - "), std::string::npos) << r.out;
    ASSERT_TRUE(srv.wait_listening(2)) << srv.out();
    EXPECT_TRUE(srv.proc().running());
    EXPECT_NE(srv.out().find("tarvo3: error - select failed: Bad file descriptor\n"), std::string::npos)
        << srv.out();
}

INSTANTIATE_TEST_SUITE_P(loopback, lifecycle_test,
                         ::testing::Values(family{"ipv4", "127.0.0.1"}, family{"ipv6", "::1"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
