// SPDX-License-Identifier: MIT
// The speedtest hooks on the real programs: a client and a server on
// loopback, each loading the recording double of the traffic library
// (ctest puts it first on LD_LIBRARY_PATH), which logs every call and
// answers what the test sets in the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

using namespace e2e;

struct call {
    std::string direction;
    unsigned local_port = 0, remote_port = 0;
    std::string local_addr, remote_addr;
    int isppp = -1, gateway_given = -1;
    std::string gateway;
    int duration = -1;
};

std::vector<call> calls_in(const std::string &log, const std::string &direction)
{
    std::vector<call> v;
    for (const std::string &line : lines_of(log)) {
        std::istringstream in(line);
        call c;
        in >> c.direction;
        if (c.direction != direction)
            continue;
        in >> c.local_port >> c.remote_port >> c.local_addr >> c.remote_addr >>
            c.isppp >> c.gateway_given >> c.gateway >> c.duration;
        v.push_back(c);
    }
    return v;
}

// The double's settings for the processes started in one test.
struct traffic_library {
    temp_dir dir;
    std::string client_log = dir.file("client.log");
    std::string server_log = dir.file("server.log");
    explicit traffic_library(const char *answer_up = "0", const char *answer_down = "0")
    {
        setenv("BLAPI_TRAFFIC_ANSWER_UP", answer_up, 1);
        setenv("BLAPI_TRAFFIC_ANSWER_DOWN", answer_down, 1);
        setenv("BLAPI_TRAFFIC_MAX_RECORDS", "200000", 1);
    }
    ~traffic_library()
    {
        unsetenv("BLAPI_TRAFFIC_LOG");
        unsetenv("BLAPI_TRAFFIC_ANSWER_UP");
        unsetenv("BLAPI_TRAFFIC_ANSWER_DOWN");
        unsetenv("BLAPI_TRAFFIC_MAX_RECORDS");
    }
    // The log the next process started will write.
    void log_to(const std::string &path) { setenv("BLAPI_TRAFFIC_LOG", path.c_str(), 1); }
    std::string client() const { return read_file(client_log); }
    std::string server() const { return read_file(server_log); }
};

TEST(SpeedtestE2E, WithoutOptionsOnlyTheResetIsCalled)
{
    traffic_library lib;
    lib.log_to(lib.server_log);
    server srv({"-1"});
    lib.log_to(lib.client_log);
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lib.client(), "reset 127.0.0.1\n");
    EXPECT_EQ(srv.proc().wait(10s), 0);
    EXPECT_EQ(lib.server(), "");
}

TEST(SpeedtestE2E, UploadArgumentsAreTheStreamsAndTheSettings)
{
    traffic_library lib;
    lib.log_to(lib.server_log);
    server srv({"-1"});
    lib.log_to(lib.client_log);
    const outcome r = run_client("127.0.0.1", srv.port(),
                                 {"-t", "2", "-O", "1", "-E", "-g", "-G", "192.0.2.1",
                                  "-P", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<call> up = calls_in(lib.client(), "up");
    ASSERT_FALSE(up.empty());
    std::set<unsigned> ports;
    for (const call &c : up) {
        EXPECT_EQ(c.remote_port, static_cast<unsigned>(srv.port()));
        EXPECT_EQ(c.local_addr, "0x7f000001");
        EXPECT_EQ(c.remote_addr, "0x7f000001");
        EXPECT_EQ(c.isppp, 1);
        EXPECT_EQ(c.gateway_given, 1);
        EXPECT_EQ(c.gateway, "192.0.2.1");
        EXPECT_EQ(c.duration, 2);  // without the omit period
        ports.insert(c.local_port);
    }
    EXPECT_EQ(ports.size(), 2u);  // both streams, every pass
    EXPECT_TRUE(calls_in(lib.client(), "down").empty());
    EXPECT_EQ(srv.proc().wait(10s), 0);
}

TEST(SpeedtestE2E, LibraryTakingEveryUploadLeavesNothingToSend)
{
    traffic_library lib("1");
    lib.log_to(lib.server_log);
    server srv({"-1"});
    lib.log_to(lib.client_log);
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-E", "-d"});
    // A timed test still ends after its time.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.sent.size(), 1u) << r.out;
    EXPECT_EQ(t.sent[0].bytes, 0);
    EXPECT_EQ(t.received[0].bytes, 0);
    const std::vector<call> up = calls_in(lib.client(), "up");
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up[0].isppp, 0);
    EXPECT_EQ(up[0].gateway_given, 0);
    EXPECT_EQ(up[0].gateway, "(null)");
    EXPECT_EQ(srv.proc().wait(10s), 0);
}

TEST(SpeedtestE2E, ByteCountIsNeverReachedWhileTheLibrarySends)
{
    traffic_library lib("1");
    lib.log_to(lib.server_log);
    server srv({"-1"});
    lib.log_to(lib.client_log);
    temp_dir dir;
    process client({"-c", "127.0.0.1", "-p", std::to_string(srv.port()), "-n", "1M", "-E"},
                   dir.file("out"), dir.file("err"));
    // Wait for the hook (a loaded machine may take long to get there),
    // then give the count time it would need to end the test.
    std::vector<call> up;
    ASSERT_TRUE(wait_until(
        [&] {
            up = calls_in(lib.client(), "up");
            return !up.empty();
        },
        30s, 50ms));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(up[0].duration, 0);
    client.signal(SIGINT);
    EXPECT_EQ(client.wait(10s), 1);
}

TEST(SpeedtestE2E, DownloadHookRunsWhereTheDataIsReceived)
{
    traffic_library lib("0", "1");
    lib.log_to(lib.server_log);
    server srv({"-1", "-e"});
    lib.log_to(lib.client_log);
    // The server receives in a normal test: its library absorbs the stream.
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(srv.proc().wait(10s), 0);
    const std::vector<call> down = calls_in(lib.server(), "down");
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down[0].local_port, static_cast<unsigned>(srv.port()));
    // The server's dual-stack listener names its peers v4-mapped; the
    // library gets their IPv4 addresses.
    EXPECT_EQ(down[0].local_addr, "0x7f000001");
    EXPECT_EQ(down[0].remote_addr, "0x7f000001");
    EXPECT_EQ(down[0].duration, 1);  // the test's time, from the client
    const totals t = totals_of(r.out, false);
    ASSERT_EQ(t.received.size(), 1u);
    EXPECT_EQ(t.received[0].bytes, 0);
    EXPECT_TRUE(calls_in(lib.client(), "down").empty());
}

TEST(SpeedtestE2E, SendingServerOffersItsStreamsWithTheirIpv4Addresses)
{
    traffic_library lib;
    lib.log_to(lib.server_log);
    server srv({"-1", "-E"});
    lib.log_to(lib.client_log);
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-R", "-u", "-b", "1M"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(srv.proc().wait(10s), 0);
    const std::vector<call> up = calls_in(lib.server(), "up");
    ASSERT_FALSE(up.empty());
    for (const call &c : up) {
        EXPECT_EQ(c.local_port, static_cast<unsigned>(srv.port()));
        EXPECT_EQ(c.local_addr, "0x7f000001");
        EXPECT_EQ(c.remote_addr, "0x7f000001");
    }
}

TEST(SpeedtestE2E, DatagramsTheLibraryReceivedAreNotCountedLost)
{
    // The receiving side's library takes the UDP stream, so the receiver
    // counts nothing: the sender's count must not turn into a total loss.
    // The sender's own figures are its own: what it sent, none lost.
    traffic_library lib("0", "1");
    lib.log_to(lib.server_log);
    server srv({"-1", "-e"});
    lib.log_to(lib.client_log);
    const outcome r = run_client("127.0.0.1", srv.port(), {"-u", "-b", "1M", "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(srv.proc().wait(10s), 0);
    ASSERT_FALSE(calls_in(lib.server(), "down").empty());
    EXPECT_TRUE(std::regex_search(r.out, std::regex("  0/[1-9][0-9]* \\(0%\\)"))) << r.out;
}

} // namespace
