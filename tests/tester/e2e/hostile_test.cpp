// SPDX-License-Identifier: MIT
// A hand-written client that breaks the control protocol in every way it
// can: the server must refuse it, stay up and give the next honest client
// a full test.
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>

#include "harness.h"
#include "raw_client.h"

namespace {

using namespace e2e;

const std::string honest_parameters =
    R"({"tcp":true,"omit":0,"time":1,"parallel":1,"len":131072,"client_version":"3.1"})";

struct misbehaviour {
    const char *name;
    void (*act)(raw_client &c);
};

// The server's failure report for a refused parameter: the code of the
// command line's check.
void expect_refused(raw_client &c, const std::string &doc, int code)
{
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send_document(doc));
    ASSERT_EQ(c.read_state(), server_failure) << doc;
    uint32_t report[2];
    ASSERT_TRUE(c.read(report, sizeof report));
    EXPECT_EQ(static_cast<int>(ntohl(report[0])), code) << doc;
    EXPECT_TRUE(c.closed_by_server());
}

const misbehaviour misbehaviours[] = {
    {"closes_after_a_short_cookie", [](raw_client &c) { ASSERT_TRUE(c.send("short")); }},
    {"closes_before_the_parameters", [](raw_client &c) { ASSERT_TRUE(c.greet()); }},
    {"announces_an_all_ones_length",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_length(0xFFFFFFFFu));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"announces_a_huge_length",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_length(0xFFFFFF00u));
         ASSERT_TRUE(c.send(std::string(4096, '{')));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"closes_in_the_middle_of_the_document",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_length(100));
         ASSERT_TRUE(c.send(honest_parameters.substr(0, 50)));
     }},
    {"sends_text_that_is_not_json",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document("{\"tcp\":tru"));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"sends_a_number_out_of_range",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(R"({"tcp":true,"parallel":1,"len":1e400,"omit":1e-400})"));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"asks_for_too_many_streams",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":100000,"len":131072})", 6); }},
    {"asks_for_no_streams",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":0,"len":131072})", 24); }},
    {"asks_for_a_huge_block",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":1,"len":2000000000})", 7); }},
    {"asks_for_a_negative_time",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":1,"len":1024,"time":-5})", 25); }},
    {"asks_for_a_huge_window",
     [](raw_client &c) {
         expect_refused(c, R"({"tcp":true,"parallel":1,"len":1024,"window":1e12})", 8);
     }},
    {"asks_for_a_huge_omit",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":1,"len":1024,"omit":1000})", 12); }},
    {"sends_a_garbage_state_byte",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         const int8_t garbage = 0x55;
         ASSERT_TRUE(c.send(&garbage, 1));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"opens_a_data_connection_with_a_wrong_cookie",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         raw_client data(c.host(), c.port());
         ASSERT_TRUE(data.connected());
         const std::string wrong(36, 'w');
         ASSERT_TRUE(data.send(wrong.c_str(), wrong.size() + 1));
         EXPECT_EQ(data.read_state(), -1);  // refused
         EXPECT_TRUE(data.closed_by_server());
     }},
    {"ends_its_test_twice",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         const int8_t finished = 4;
         ASSERT_TRUE(c.send(&finished, 1));
         ASSERT_EQ(c.read_state(), 13);  // swap the results
         ASSERT_TRUE(c.send_document(R"({"cpu_util_total":1,"cpu_util_user":0.5,)"
                                     R"("cpu_util_system":0.5,"sender_has_retransmits":1,)"
                                     R"("streams":[]})"));
         uint32_t len;
         ASSERT_TRUE(c.read(&len, sizeof len));
         std::string doc(ntohl(len), '\0');
         ASSERT_TRUE(c.read(doc.data(), doc.size()));
         ASSERT_EQ(c.read_state(), 14);  // show the results
         ASSERT_TRUE(c.send(&finished, 1));
         EXPECT_TRUE(c.closed_by_server());
     }},
    {"ends_a_test_that_never_started_and_sends_no_results",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         const int8_t finished = 4;
         ASSERT_TRUE(c.send(&finished, 1));
         ASSERT_TRUE(c.send_length(0xFFFFFFFFu));
         EXPECT_TRUE(c.closed_by_server());
     }},
};

// The host as text: the default printer shows its address too, which
// differs from build to build and ends up in the test's name.
void PrintTo(const std::tuple<const char *, misbehaviour> &p, std::ostream *os)
{
    *os << std::get<0>(p) << ' ' << std::get<1>(p).name;
}

class hostile_test
    : public ::testing::TestWithParam<std::tuple<const char *, misbehaviour>> {};

TEST_P(hostile_test, server_survives_and_serves_the_next_client)
{
    const auto [host, m] = GetParam();
    server srv;
    {
        raw_client c(host, srv.port());
        ASSERT_TRUE(c.connected());
        m.act(c);
    }
    ASSERT_TRUE(srv.wait_listening(2)) << srv.out();
    ASSERT_TRUE(srv.proc().running());
    const outcome r = run_client(host, srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
    // The reason given is the failure's own, not what a wait on the way
    // or a parse left in errno.
    for (const char *stale : {"Resource temporarily unavailable", "Socket operation on non-socket",
                              "Numerical result out of range"})
        EXPECT_EQ(srv.out().find(stale), std::string::npos) << srv.out();
}

// A client that connects and then says nothing, or stops in the middle of
// its parameters, is dropped once the control read times out, and the
// server listens again for the next client.
TEST(hostile_client, silent_connection_does_not_hold_the_server)
{
    const scoped_env scale("TARVO3_DEADLINE_SCALE", short_deadlines);
    for (const bool half_document : {false, true}) {
        server srv;
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.connected());
        if (half_document) {
            ASSERT_TRUE(c.greet());
            ASSERT_TRUE(c.send_length(100));
            ASSERT_TRUE(c.send("{\"tcp\":"));
        }
        ASSERT_TRUE(srv.wait_listening(2, 35s)) << srv.out();
        EXPECT_NE(srv.out().find("Connection timed out"), std::string::npos)
            << srv.out();
        const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << srv.out();
        EXPECT_TRUE(srv.proc().running());
    }
}

// ---- Peers that stall, trickle or hold ------------------------------------

const std::string empty_results =
    R"({"cpu_util_total":1,"cpu_util_user":0.5,"cpu_util_system":0.5,)"
    R"("sender_has_retransmits":1,"streams":[]})";

// The server drops a stalled peer once its deadline passes; well within
// this on a busy machine.
constexpr auto drop_bound = 30s;

// The connections waiting in the accept queue of the listener on port, or
// -1 when nothing listens there.
long listener_queue(int port)
{
    for (const test_support::tcp_socket &s : test_support::tcp_sockets_on(port))
        if (s.state == test_support::tcp_listen)
            return s.receive_queue;
    return -1;
}

// Whether the process sleeps in a system call with nothing left unread on
// its end of the connection from peer_port to port: it has taken what was
// sent and waits for more.
bool waits_for_more(pid_t pid, int port, int peer_port)
{
    const auto ends = test_support::tcp_sockets_on(port, peer_port);
    return !ends.empty() && ends[0].receive_queue == 0 &&
           test_support::process_state(pid) == 'S';
}

// A data connection that sends the raw client's cookie.
std::unique_ptr<raw_client> open_data(const raw_client &c)
{
    auto d = std::make_unique<raw_client>(c.host(), c.port());
    if (d->connected())
        d->send(raw_client::cookie.c_str(), raw_client::cookie.size() + 1);
    return d;
}

// Runs the honest parameters' test up to the server's request for results.
void reach_the_results(raw_client &c, std::unique_ptr<raw_client> *data)
{
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send_document(honest_parameters));
    ASSERT_EQ(c.read_state(), open_streams);
    *data = open_data(c);
    ASSERT_EQ(c.read_state(), begin_test);
    ASSERT_EQ(c.read_state(), test_running);
    ASSERT_TRUE(c.send(&test_finished, 1));
    ASSERT_EQ(c.read_state(), swap_results);
}

const misbehaviour stalls[] = {
    // One byte every two seconds restarted a per-read time-out for ever.
    {"trickles_its_cookie",
     [](raw_client &c) { EXPECT_TRUE(c.trickle(raw_client::cookie, 2s, drop_bound)); }},
    {"trickles_its_parameters",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_length(static_cast<uint32_t>(honest_parameters.size())));
         EXPECT_TRUE(c.trickle(honest_parameters, 2s, drop_bound));
     }},
    {"trickles_its_results",
     [](raw_client &c) {
         std::unique_ptr<raw_client> data;
         reach_the_results(c, &data);
         ASSERT_TRUE(c.send_length(static_cast<uint32_t>(empty_results.size())));
         EXPECT_TRUE(c.trickle(empty_results, 2s, drop_bound));
     }},
    {"holds_the_stream_setup",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         EXPECT_TRUE(c.closed_by_server(drop_bound));
     }},
    {"holds_a_timed_test_open",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         auto data = open_data(c);
         ASSERT_EQ(c.read_state(), begin_test);
         ASSERT_EQ(c.read_state(), test_running);
         EXPECT_TRUE(c.closed_by_server(drop_bound));
     }},
    {"holds_after_the_results",
     [](raw_client &c) {
         std::unique_ptr<raw_client> data;
         reach_the_results(c, &data);
         ASSERT_TRUE(c.send_document(empty_results));
         uint32_t len;
         ASSERT_TRUE(c.read(&len, sizeof len));
         std::string doc(ntohl(len), '\0');
         ASSERT_TRUE(c.read(doc.data(), doc.size()));
         ASSERT_EQ(c.read_state(), show_results);
         EXPECT_TRUE(c.closed_by_server(drop_bound));
     }},
    // A stranger's data connection neither freezes the set-up nor ends it.
    {"data_connection_goes_silent_after_ten_bytes",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         raw_client silent(c.host(), c.port());
         ASSERT_TRUE(silent.send(raw_client::cookie.substr(0, 10)));
         EXPECT_TRUE(silent.closed_by_server(drop_bound));
         auto data = open_data(c);
         EXPECT_EQ(c.read_state(), begin_test);
     }},
    {"data_connection_resets_before_its_cookie",
     [](raw_client &c) {
         ASSERT_TRUE(c.greet());
         ASSERT_TRUE(c.send_document(honest_parameters));
         ASSERT_EQ(c.read_state(), open_streams);
         raw_client stranger(c.host(), c.port());
         ASSERT_TRUE(stranger.connected());
         stranger.reset();
         // Not before the server has taken the stranger off its listener.
         ASSERT_TRUE(wait_until([&] { return listener_queue(c.port()) == 0; }, 10s));
         auto data = open_data(c);
         EXPECT_EQ(c.read_state(), begin_test);
     }},
};

void PrintTo(const misbehaviour &m, std::ostream *os)
{
    *os << m.name;
}

class stall_test : public ::testing::TestWithParam<misbehaviour> {};

TEST_P(stall_test, server_drops_the_peer_and_serves_the_next_client)
{
    // The deadlines at half, 5 s for an exchange: still well past the
    // trickles' 2-s pauses, so only a deadline for the whole exchange ends
    // them.
    const scoped_env scale("TARVO3_DEADLINE_SCALE", "0.5");
    server srv;
    {
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.connected());
        GetParam().act(c);
    }
    ASSERT_TRUE(srv.wait_listening(2, drop_bound)) << srv.out();
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
}

INSTANTIATE_TEST_SUITE_P(loopback, stall_test, ::testing::ValuesIn(stalls),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Documents larger than any test needs ------------------------------------

// Resident memory of a process in KiB, from /proc.
long rss_kib(pid_t pid)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// An address-space limit like a small router's, where the sanitizers'
// shadow memory allows one.
void limit_address_space()
{
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit as{512ul << 20, 512ul << 20};
    setrlimit(RLIMIT_AS, &as);
#endif
}

std::string zeros_document(size_t bytes)
{
    std::string doc = "[0";
    doc.reserve(bytes + 2);
    while (doc.size() + 2 < bytes)
        doc += ",0";
    return doc + "]";
}

std::string many_streams_results(int count)
{
    std::string doc = R"({"cpu_util_total":1,"cpu_util_user":0.5,"cpu_util_system":0.5,)"
                      R"("sender_has_retransmits":1,"streams":[)";
    for (int i = 0; i < count; ++i) {
        if (i)
            doc += ',';
        doc += R"({"id":1,"bytes":0,"retransmits":0,"jitter":0,"errors":0,"packets":0})";
    }
    return doc + "]}";
}

TEST(large_documents, server_refuses_them_and_gives_its_memory_back)
{
    server srv({}, limit_address_space);
    ASSERT_TRUE(srv.proc().running());
    const long before = rss_kib(srv.proc().pid());
    int tests = 1;
    {
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.greet());
        c.send_document(zeros_document(60u << 20));
        EXPECT_TRUE(c.closed_by_server(drop_bound));
    }
    ASSERT_TRUE(srv.wait_listening(++tests, drop_bound)) << srv.out();
    {
        raw_client c("127.0.0.1", srv.port());
        std::unique_ptr<raw_client> data;
        reach_the_results(c, &data);
        c.send_document(many_streams_results(300000));
        EXPECT_TRUE(c.closed_by_server(drop_bound));
    }
    ASSERT_TRUE(srv.wait_listening(++tests, drop_bound)) << srv.out();
    ASSERT_TRUE(srv.proc().running()) << srv.out();
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
    ASSERT_TRUE(srv.wait_listening(++tests, drop_bound));
    EXPECT_LT(rss_kib(srv.proc().pid()) - before, 16 * 1024);
}

// ---- Strangers and the clients between two tests ----------------------------

TEST(strangers, connections_that_reset_during_a_test_do_not_end_it)
{
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "normal");
        server srv;
        temp_dir dir;
        std::vector<std::string> args{"-c", "127.0.0.1", "-p", std::to_string(srv.port()),
                                      "-t", "3", "-d", "--forceflush"};
        if (reverse)
            args.push_back("-R");
        process client(args, dir.file("out"), dir.file("err"));
        // The test runs: its first interval is over.
        ASSERT_TRUE(client.wait_for_output(" 0.00-", 20s)) << client.out();
        for (int i = 0; i < 20; ++i) {
            raw_client stranger("127.0.0.1", srv.port());
            stranger.reset();
        }
        ASSERT_EQ(client.wait(40s), 0) << client.out() << srv.out();
        expect_consistent(client.out(), reverse, 1);
    }
}

// Every probe takes the server and leaves at once, so tests begin and end
// while the probes keep coming: each must be answered with a state.
TEST(strangers, every_client_between_tests_gets_an_answer)
{
    server srv;
    int unanswered = 0;
    for (int i = 0; i < 300; ++i) {
        raw_client probe("127.0.0.1", srv.port());
        const bool sent = probe.connected() &&
                          probe.send(raw_client::cookie.c_str(), raw_client::cookie.size() + 1);
        const int8_t state = sent ? probe.read_state() : 0;
        if (state != send_parameters && state != refused_busy)
            ++unanswered;
    }
    EXPECT_EQ(unanswered, 0);
    ASSERT_TRUE(srv.proc().running());
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
}

// ---- Vanished clients and busy loops --------------------------------------

// What the busy-loop checks watch a waiting server for.
constexpr auto spin_window = 2s;

TEST(busy_loops, client_waiting_during_udp_stream_setup_is_answered)
{
    server srv;
    {
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.greet());
        ASSERT_TRUE(c.send_document(R"({"udp":true,"omit":0,"time":1,"parallel":1,)"
                                    R"("len":1024,"bandwidth":1048576,"client_version":"3.1"})"));
        ASSERT_EQ(c.read_state(), open_streams);
        const double before = cpu_seconds(srv.proc().pid());
        raw_client second("127.0.0.1", srv.port());
        EXPECT_EQ(second.read_state(), refused_busy);
        raw_client third("127.0.0.1", srv.port());
        EXPECT_EQ(third.read_state(), refused_busy);
        // Not spinning can only be seen over a stretch of time: a server
        // spinning on a waiting client would use all of it.
        std::this_thread::sleep_for(spin_window);
        EXPECT_LT(cpu_seconds(srv.proc().pid()) - before, 1.0);
    }
    ASSERT_TRUE(srv.wait_listening(2, drop_bound)) << srv.out();
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
}

// A client killed in a reverse test leaves its data connections reset
// and its control connection closed: the server sees a vanished client.
TEST(vanished_client, killed_in_a_parallel_reverse_test_ends_the_test_normally)
{
    server srv;
    for (int round = 1; round <= 5; ++round) {
        temp_dir dir;
        process client({"-c", "127.0.0.1", "-p", std::to_string(srv.port()), "-R", "-P", "2",
                        "-t", "10", "--forceflush"},
                       dir.file("out"), dir.file("err"));
        ASSERT_TRUE(client.wait_for_output("sec", 10s)) << client.out();
        client.signal(SIGKILL);
        ASSERT_TRUE(srv.wait_listening(round + 1, drop_bound)) << srv.out();
    }
    EXPECT_EQ(count_matches(srv.out(), "the client has unexpectedly closed the connection"), 5)
        << srv.out();
    EXPECT_EQ(srv.out().find("error -"), std::string::npos) << srv.out();
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d", "-R", "-P", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, true, 2);
}

// ---- What the messages say -------------------------------------------------

// A JSON server whose test fails prints that test's document with the
// reason in it, and goes on.
TEST(messages, failed_json_server_test_prints_its_document)
{
    temp_dir dir;
    const std::string log = dir.file("server.log");
    server srv({"-J", "--logfile", log});
    raw_client c("127.0.0.1", srv.port());
    expect_refused(c, R"({"tcp":true,"parallel":0,"len":131072})", 24);
    std::string text;
    wait_until(
        [&] {
            text = read_file(log);
            return text.find("\"error\"") != std::string::npos;
        },
        5s);
    json_doc doc(cJSON_Parse(text.c_str()));
    ASSERT_NE(doc.root, nullptr) << text;
    const cJSON *error = cJSON_GetObjectItem(doc.root, "error");
    ASSERT_TRUE(cJSON_IsString(error)) << text;
    EXPECT_NE(std::string(error->valuestring).find("too small"), std::string::npos) << text;
}

// A receive time-out is no short document: no size warning on stdout.
TEST(messages, parameters_past_their_deadline_print_no_size_warning)
{
    server srv;
    raw_client c("127.0.0.1", srv.port());
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send_length(100));
    ASSERT_TRUE(c.send(honest_parameters.substr(0, 50)));
    EXPECT_TRUE(c.closed_by_server(drop_bound));
    EXPECT_EQ(srv.out().find("Size of data read"), std::string::npos) << srv.out();
}

// The interval lines of a report and its summary's end, in seconds.
struct report_times {
    std::vector<std::pair<std::string, std::string>> intervals;
    std::string summary_end;
};

report_times times_of(const std::string &out)
{
    report_times r;
    for (const auto &m : line_matches(out, R"(^\[\s*\d+\]\s+([0-9.]+)-([0-9.]+)\s+sec.*)")) {
        if (m[0].find("sender") != std::string::npos || m[0].find("receiver") != std::string::npos)
            r.summary_end = m[2];
        else
            r.intervals.emplace_back(m[1], m[2]);
    }
    return r;
}

// A stopped peer's report so far: the interval under way ends at the stop,
// none is printed twice, and the summary ends where the last one does.
void expect_report_ends_at_the_stop(const std::string &out)
{
    const report_times r = times_of(out);
    ASSERT_GE(r.intervals.size(), 2u) << out;
    for (size_t i = 1; i < r.intervals.size(); ++i)
        EXPECT_NE(r.intervals[i], r.intervals[i - 1]) << out;
    EXPECT_EQ(r.summary_end, r.intervals.back().second) << out;
}

// The stop goes out when the stopped side has printed its third interval
// (-i 1, at 3 s); the peer reports every 0.9 s, so the stop lands inside
// the peer's interval from 2.7 to 3.6 s, well clear of its ends.
const std::string peer_interval = "0.9";

// Whether the report holds the interval from 2 s to 3 s. A loaded machine
// ends intervals a little late ("2.01-3.01"), and waiting for "2.00-"
// then waited in vain; up to 2.29 the stop still lands well inside the
// peer's interval.
bool third_interval_printed(const std::string &out)
{
    for (size_t at = out.find(" 2."); at != std::string::npos; at = out.find(" 2.", at + 1)) {
        if (at + 5 < out.size() && out[at + 3] >= '0' && out[at + 3] <= '2' &&
            std::isdigit(static_cast<unsigned char>(out[at + 4])) && out[at + 5] == '-')
            return true;
    }
    return false;
}

TEST(messages, stopped_client_leaves_the_server_a_true_summary)
{
    server srv({"-i", peer_interval});
    temp_dir dir;
    process client({"-c", "127.0.0.1", "-p", std::to_string(srv.port()), "-t", "20",
                    "--forceflush"},
                   dir.file("out"), dir.file("err"));
    ASSERT_TRUE(wait_until([&] { return third_interval_printed(client.out()); }, 20s))
        << client.out();
    client.signal(SIGINT);
    EXPECT_EQ(client.wait(20s), 1);
    ASSERT_TRUE(srv.wait_listening(2, drop_bound)) << srv.out();
    expect_report_ends_at_the_stop(srv.out());
}

TEST(messages, stopped_server_leaves_the_client_a_true_summary)
{
    server srv({"--forceflush"});
    temp_dir dir;
    process client({"-c", "127.0.0.1", "-p", std::to_string(srv.port()), "-t", "20", "-i",
                    peer_interval},
                   dir.file("out"), dir.file("err"));
    ASSERT_TRUE(wait_until([&] { return third_interval_printed(srv.out()); }, 20s)) << srv.out();
    srv.proc().signal(SIGINT);
    EXPECT_EQ(client.wait(20s), 1);
    EXPECT_NE(client.out().find("the server has terminated"), std::string::npos) << client.out();
    expect_report_ends_at_the_stop(client.out());
}

// ---- Stop signals wherever the process waits -------------------------------

// A stopped process ends within this; far more than it needs.
constexpr auto stop_bound = 4000ms;

bool ends_after_a_stop(process &p, std::chrono::milliseconds limit)
{
    p.signal(SIGTERM);
    return wait_until([&] { return !p.running(); }, limit);
}

TEST(stop_signals, server_waiting_in_a_control_read_stops_at_once)
{
    temp_dir dir;
    const std::string pidfile = dir.file("pid");
    server srv({"-I", pidfile});
    raw_client c("127.0.0.1", srv.port());
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send("\0\0", 2));  // half a length
    ASSERT_TRUE(wait_until(
        [&] { return waits_for_more(srv.proc().pid(), srv.port(), c.local_port()); }, 10s));
    EXPECT_TRUE(ends_after_a_stop(srv.proc(), stop_bound)) << srv.out();
    EXPECT_NE(srv.out().find("interrupt - the server has terminated"), std::string::npos)
        << srv.out();
    EXPECT_NE(access(pidfile.c_str(), F_OK), 0);
}

// A listener of the test's own that plays a server: it takes the cookie,
// starts a failure report and says no more.
TEST(stop_signals, client_waiting_in_a_control_read_stops_at_once)
{
    fake_server srv;
    temp_dir dir;
    process client({"-c", "127.0.0.1", "-p", std::to_string(srv.port())}, dir.file("out"),
                   dir.file("err"));
    const int fd = srv.accept_with_cookie();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(fake_server::send_state(fd, server_failure));
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len), 0);
    // The client has read the failure byte and waits for the report.
    ASSERT_TRUE(wait_until(
        [&] { return waits_for_more(client.pid(), ntohs(peer.sin_port), srv.port()); }, 10s));
    EXPECT_TRUE(ends_after_a_stop(client, stop_bound));
    EXPECT_NE(client.out().find("interrupt - the client has terminated"), std::string::npos)
        << client.out();
}

INSTANTIATE_TEST_SUITE_P(loopback, hostile_test,
                         ::testing::Combine(::testing::Values("127.0.0.1", "::1"),
                                            ::testing::ValuesIn(misbehaviours)),
                         [](const auto &info) {
                             return std::string(std::strchr(std::get<0>(info.param), ':') ? "ipv6_" : "ipv4_") +
                                    std::get<1>(info.param).name;
                         });

} // namespace
