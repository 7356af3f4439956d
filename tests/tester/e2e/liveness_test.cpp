// SPDX-License-Identifier: MIT
// Nothing a stranger, a peer or a limit does may stall the server or fail an
// honest test: strangers during the stream set-up, a set-up that fails for
// want of descriptors or memory, a full descriptor table, the end-of-test
// drain, and the deadlines of the client.
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "harness.h"
#include "raw_client.h"

namespace {

using namespace e2e;

std::string parameters(int streams, const std::string &extra = "")
{
    return R"({"tcp":true,"omit":0,"time":1,"parallel":)" + std::to_string(streams) +
           R"(,"len":131072)" + extra + R"(,"client_version":"3.1"})";
}

// Data connections of the raw client's test, each with its cookie sent.
std::vector<std::unique_ptr<raw_client>> open_data(const raw_client &c, int count)
{
    std::vector<std::unique_ptr<raw_client>> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(std::make_unique<raw_client>(c.host(), c.port()));
        v.back()->send(raw_client::cookie.c_str(), raw_client::cookie.size() + 1);
    }
    return v;
}

// The server drops what it must within this, on a busy machine too.
constexpr auto drop_bound = 30s;

// ---- Strangers during the stream set-up --------------------------------

TEST(setup_strangers, silent_connections_cost_an_honest_parallel_test_nothing)
{
    server srv;
    {
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.greet());
        ASSERT_TRUE(c.send_document(parameters(8)));
        ASSERT_EQ(c.read_state(), open_streams);
        // Each waited 3 s in turn for a cookie that never comes: 20 of them
        // pushed the set-up past its deadline.
        std::vector<std::unique_ptr<raw_client>> strays;
        for (int i = 0; i < 20; ++i)
            strays.push_back(std::make_unique<raw_client>(c.host(), c.port()));
        auto data = open_data(c, 8);
        EXPECT_EQ(c.read_state(drop_bound), begin_test) << srv.out();
        EXPECT_EQ(c.read_state(), test_running);
    }
    ASSERT_TRUE(srv.wait_listening(2, drop_bound)) << srv.out();
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d", "-P", "8"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 8);
}

// ---- Set-ups that fail for want of descriptors or memory -----------------

void few_descriptors()
{
    const rlimit nofile{32, 32};
    setrlimit(RLIMIT_NOFILE, &nofile);
}

void little_memory()
{
    const rlimit as{64ul << 20, 64ul << 20};
    setrlimit(RLIMIT_AS, &as);
}

struct failing_setup {
    const char *name;
    void (*limit)();
    std::vector<std::string> client;
};

void PrintTo(const failing_setup &f, std::ostream *os)
{
    *os << f.name;
}

class failed_setup : public ::testing::TestWithParam<failing_setup> {};

// The client's data connections still queued on the listener were each
// taken for a new client and waited on for 10 s: minutes in all, and no
// one else served.
TEST_P(failed_setup, resets_the_queued_data_connections_at_once)
{
#if defined(__SANITIZE_ADDRESS__)
    if (GetParam().limit == little_memory)
        GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
#endif
    server srv({}, GetParam().limit);
    ASSERT_TRUE(srv.proc().running());
    std::vector<std::string> args{"-t", "1"};
    args.insert(args.end(), GetParam().client.begin(), GetParam().client.end());
    const outcome failed = run_client("127.0.0.1", srv.port(), args, 60s);
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err << srv.out();
    EXPECT_NE(srv.out().find("error -"), std::string::npos) << srv.out();
    // The next client is served, the listener's backlog being empty again.
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"}, 30s);
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    expect_consistent(r.out, false, 1);
}

const failing_setup failing_setups[] = {
    {"out_of_descriptors", few_descriptors, {"-P", "64"}},
    {"out_of_memory", little_memory, {"-P", "128", "-l", "1M"}},
};

INSTANTIATE_TEST_SUITE_P(limits, failed_setup, ::testing::ValuesIn(failing_setups),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A full descriptor table ---------------------------------------------

// The descriptors the process has open, by number.
std::vector<int> open_descriptors(pid_t pid)
{
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                fds.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Closes what the server would inherit, so that its descriptors are dense.
void only_standard_descriptors()
{
    close_range(3, ~0u, 0);
}

// Fills the process's descriptor table: its limit becomes its highest
// descriptor plus one. False when the table has holes, which would leave
// room. The old limit goes to *old.
bool fill_descriptor_table(pid_t pid, rlimit *old)
{
    const std::vector<int> fds = open_descriptors(pid);
    if (fds.empty() || fds.back() + 1 != static_cast<int>(fds.size()))
        return false;
    rlimit full{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, old) != 0)
        return false;
    full.rlim_cur = static_cast<rlim_t>(fds.size());
    full.rlim_max = old->rlim_max;
    return prlimit(pid, RLIMIT_NOFILE, &full, nullptr) == 0;
}

// Whether the process holds a descriptor above the standard three on
// /dev/null: the server's reserve for a full table.
bool holds_reserve(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (const int fd : open_descriptors(pid)) {
        char target[64] = {};
        if (fd > 2 && readlink((dir + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0 &&
            std::strcmp(target, "/dev/null") == 0)
            return true;
    }
    return false;
}

// An accept that failed left the connection queued: the listener stayed
// readable and the server spun on it, printing the failure each time.
TEST(descriptor_table, full_while_waiting_drops_the_client_without_spinning)
{
    server srv({}, only_standard_descriptors);
    // It holds its reserve once it says it listens: a table filled at that
    // moment must not leave it none.
    ASSERT_TRUE(holds_reserve(srv.proc().pid()));
    rlimit old{};
    ASSERT_TRUE(fill_descriptor_table(srv.proc().pid(), &old));
    const double cpu_before = cpu_seconds(srv.proc().pid());
    {
        raw_client c("127.0.0.1", srv.port());
        ASSERT_TRUE(c.connected());
        c.send(raw_client::cookie.c_str(), raw_client::cookie.size() + 1);
        EXPECT_TRUE(c.closed_by_server(drop_bound));
        std::this_thread::sleep_for(2s);
    }
    EXPECT_LT(cpu_seconds(srv.proc().pid()) - cpu_before, 0.5);
    EXPECT_LT(srv.out().size(), 16u * 1024) << srv.out().substr(0, 2000);
    ASSERT_EQ(prlimit(srv.proc().pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1", "-d"}, 30s);
    ASSERT_EQ(r.status, 0) << r.out << r.err << srv.out();
    SCOPED_TRACE(srv.out());
    expect_consistent(r.out, false, 1);
}

// A stranger who came while the table was full failed the running test.
TEST(descriptor_table, full_while_a_test_runs_refuses_a_stranger_and_the_test_goes_on)
{
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "normal");
        server srv({"--forceflush"}, only_standard_descriptors);
        temp_dir dir;
        std::vector<std::string> args{"-c", "127.0.0.1", "-p", std::to_string(srv.port()),
                                      "-t", "3", "-P", "2", "-d"};
        if (reverse)
            args.push_back("-R");
        process client(args, dir.file("out"), dir.file("err"));
        ASSERT_TRUE(srv.proc().wait_for_output(" sec ", 10s)) << srv.out();  // an interval
        rlimit old{};
        ASSERT_TRUE(fill_descriptor_table(srv.proc().pid(), &old));
        for (int i = 0; i < 3; ++i) {
            raw_client stranger("127.0.0.1", srv.port());
            ASSERT_TRUE(stranger.connected());
            EXPECT_EQ(stranger.read_state(), refused_busy);
        }
        ASSERT_EQ(client.wait(40s), 0) << client.out() << srv.out();
        expect_consistent(client.out(), reverse, 2);
        ASSERT_EQ(prlimit(srv.proc().pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    }
}

// ---- The end-of-test drain ------------------------------------------------

// A client whose data connections never end their data: the server reads
// what still comes on all of them at once, for a pause without data, and
// answers. It took a second per stream, one after the other.
void finish_with_streams_open(raw_client &c, int streams,
                              std::vector<std::unique_ptr<raw_client>> *data)
{
    ASSERT_TRUE(c.greet());
    ASSERT_TRUE(c.send_document(parameters(streams)));
    ASSERT_EQ(c.read_state(), open_streams);
    *data = open_data(c, streams);
    ASSERT_EQ(c.read_state(drop_bound), begin_test);
    ASSERT_EQ(c.read_state(), test_running);
    for (auto &d : *data)
        ASSERT_TRUE(d->send(std::string(1000, 'x')));
    ASSERT_TRUE(c.send(&test_finished, 1));
}

TEST(drain, waits_for_all_streams_together)
{
    server srv;
    raw_client c("127.0.0.1", srv.port());
    std::vector<std::unique_ptr<raw_client>> data;
    finish_with_streams_open(c, 16, &data);
    // One pause for all: far less than one for each of the 16.
    EXPECT_EQ(c.read_state(6s), swap_results) << srv.out();
}

// One stream keeps bringing a little, so the drain runs to its limit of
// 10 s; a stop must end it at once.
TEST(drain, stop_signal_acts_at_once)
{
    server srv;
    raw_client c("127.0.0.1", srv.port());
    std::vector<std::unique_ptr<raw_client>> data;
    finish_with_streams_open(c, 4, &data);
    const auto start = clock::now();
    bool stopped = false;
    auto stopped_at = start;
    while (srv.proc().running() && clock::now() - start < 12s) {
        data[0]->send(std::string(100, 'x'));
        std::this_thread::sleep_for(300ms);
        if (!stopped && clock::now() - start > 1500ms) {
            srv.proc().signal(SIGTERM);
            stopped = true;
            stopped_at = clock::now();
        }
    }
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(srv.proc().running());
    EXPECT_LT(clock::now() - stopped_at, 4s) << srv.out();
    EXPECT_NE(srv.out().find("interrupt - the server has terminated"), std::string::npos)
        << srv.out();
}

// ---- The client's deadlines ------------------------------------------------

// A real client of the fake server, with its output in files of its own.
struct fake_server_client {
    fake_server srv;
    temp_dir dir;
    process client{{"-c", "127.0.0.1", "-p", std::to_string(srv.port()), "-t", "1"},
                   dir.file("out"), dir.file("err")};
    int control = srv.accept_with_cookie();
};

struct silent_server {
    const char *name;
    // Plays the server up to where it falls silent; false when the client
    // did not get that far.
    bool (*play)(fake_server &srv, int control);
};

const silent_server silent_servers[] = {
    {"after_the_cookie", [](fake_server &, int) { return true; }},
    {"after_the_parameters",
     [](fake_server &, int c) {
         return fake_server::send_state(c, send_parameters) && fake_server::read_document(c);
     }},
    {"in_the_stream_setup",
     [](fake_server &srv, int c) {
         return fake_server::send_state(c, send_parameters) && fake_server::read_document(c) &&
                fake_server::send_state(c, open_streams) && srv.accept_with_cookie() >= 0;
     }},
    {"instead_of_swapping_results",
     [](fake_server &srv, int c) {
         return fake_server::send_state(c, send_parameters) && fake_server::read_document(c) &&
                fake_server::send_state(c, open_streams) && srv.accept_with_cookie() >= 0 &&
                fake_server::send_state(c, begin_test) &&
                fake_server::send_state(c, test_running) &&
                fake_server::await_state(c, test_finished);
     }},
};

void PrintTo(const silent_server &s, std::ostream *os)
{
    *os << s.name;
}

class client_deadline : public ::testing::TestWithParam<silent_server> {};

// The client waited for ever.
TEST_P(client_deadline, ends_the_test_with_a_clear_error)
{
    const scoped_env scale("TARVO3_DEADLINE_SCALE", short_deadlines);
    fake_server_client f;
    process &client = f.client;
    ASSERT_GE(f.control, 0);
    ASSERT_TRUE(GetParam().play(f.srv, f.control)) << client.out();
    EXPECT_EQ(client.wait(60s), 1) << client.out();
    EXPECT_NE(client.out().find("Connection timed out"), std::string::npos) << client.out();
    EXPECT_EQ(client.out().find("tarvo Done."), std::string::npos) << client.out();
}

INSTANTIATE_TEST_SUITE_P(silent, client_deadline, ::testing::ValuesIn(silent_servers),
                         [](const auto &info) { return std::string(info.param.name); });

// The client took the server's "all done" for the end of a test it never ran.
TEST(client_messages, all_done_before_any_test_is_an_error)
{
    for (const bool after_parameters : {false, true}) {
        SCOPED_TRACE(after_parameters ? "after the parameters" : "after the cookie");
        fake_server_client f;
        process &client = f.client;
        const int control = f.control;
        ASSERT_GE(control, 0);
        if (after_parameters) {
            ASSERT_TRUE(fake_server::send_state(control, send_parameters) &&
                        fake_server::read_document(control));
        }
        constexpr int8_t all_done = 16;
        ASSERT_TRUE(fake_server::send_state(control, all_done));
        EXPECT_EQ(client.wait(30s), 1) << client.out();
        EXPECT_NE(client.out().find("received an unknown control message"), std::string::npos)
            << client.out();
        EXPECT_EQ(client.out().find("tarvo Done."), std::string::npos) << client.out();
    }
}

// The reason the client gives is the failure's own, not what a wait on
// the way or a parse left in errno.
TEST(client_messages, malformed_results_give_their_own_reason)
{
    fake_server_client f;
    process &client = f.client;
    const int c = f.control;
    ASSERT_GE(c, 0);
    ASSERT_TRUE(silent_servers[3].play(f.srv, c)) << client.out();
    ASSERT_TRUE(fake_server::send_state(c, swap_results));
    ASSERT_TRUE(fake_server::read_document(c));
    const std::string doc = R"({"cpu_util_total":1e400,"cpu_util_user":1e-400})";
    const uint32_t len = htonl(static_cast<uint32_t>(doc.size()));
    ASSERT_EQ(write(c, &len, sizeof len), 4);
    ASSERT_EQ(write(c, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    EXPECT_EQ(client.wait(30s), 1) << client.out();
    EXPECT_NE(client.out().find("unable to receive results: Bad message"), std::string::npos)
        << client.out();
}

} // namespace
