// SPDX-License-Identifier: MIT
// A hand-written client that breaks the control protocol in every way it
// can: the server must refuse it, stay up and give the next honest client
// a full test.
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <poll.h>

#include "harness.h"

namespace {

using namespace e2e;

constexpr int8_t send_parameters = 9;
constexpr int8_t open_streams = 10;
constexpr int8_t server_failure = -2;

// A blocking control connection whose reads give up after a few seconds.
class raw_client {
public:
    raw_client(const char *host, int port) : host_(host), port_(port)
    {
        addrinfo hints{}, *ai = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &ai) != 0)
            return;
        fd_ = socket(ai->ai_family, SOCK_STREAM, 0);
        if (connect(fd_, ai->ai_addr, ai->ai_addrlen) < 0) {
            close(fd_);
            fd_ = -1;
        }
        freeaddrinfo(ai);
    }
    ~raw_client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;

    bool connected() const { return fd_ >= 0; }
    const char *host() const { return host_; }
    int port() const { return port_; }
    bool send(const void *data, size_t len)
    {
        return ::send(fd_, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
    }
    bool send(const std::string &s) { return send(s.data(), s.size()); }
    bool send_length(uint32_t len)
    {
        const uint32_t be = htonl(len);
        return send(&be, sizeof be);
    }
    bool send_document(const std::string &json)
    {
        return send_length(static_cast<uint32_t>(json.size())) && send(json);
    }
    // Reads exactly len bytes; false on end of file, failure or time-out.
    bool read(void *buf, size_t len, std::chrono::milliseconds limit = 5s)
    {
        auto *p = static_cast<char *>(buf);
        const auto deadline = clock::now() + limit;
        while (len > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t n = ::read(fd_, p, len);
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    int8_t read_state()
    {
        int8_t s = 0;
        return read(&s, 1) ? s : 0;
    }
    // True when the server closes the connection within the limit.
    bool closed_by_server(std::chrono::milliseconds limit = 5s)
    {
        char c;
        const auto deadline = clock::now() + limit;
        while (clock::now() < deadline) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                const ssize_t n = ::read(fd_, &c, 1);
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }
    // Connects, sends a cookie and waits for the request for parameters.
    bool greet()
    {
        const std::string cookie(36, 'h');
        return connected() && send(cookie.c_str(), cookie.size() + 1) &&
               read_state() == send_parameters;
    }

private:
    const char *host_;
    int port_;
    int fd_ = -1;
};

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
    {"asks_for_too_many_streams",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":100000,"len":131072})", 6); }},
    {"asks_for_no_streams",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":0,"len":131072})", 6); }},
    {"asks_for_a_huge_block",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":1,"len":2000000000})", 7); }},
    {"asks_for_a_negative_time",
     [](raw_client &c) { expect_refused(c, R"({"tcp":true,"parallel":1,"len":1024,"time":-5})", 5); }},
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
}

// A client that connects and then says nothing, or stops in the middle of
// its parameters, is dropped once the control read times out, and the
// server listens again for the next client.
TEST(hostile_client, silent_connection_does_not_hold_the_server)
{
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
        EXPECT_NE(srv.out().find("Resource temporarily unavailable"), std::string::npos)
            << srv.out();
        const outcome r = run_client("127.0.0.1", srv.port(), {"-t", "1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << srv.out();
        EXPECT_TRUE(srv.proc().running());
    }
}

INSTANTIATE_TEST_SUITE_P(loopback, hostile_test,
                         ::testing::Combine(::testing::Values("127.0.0.1", "::1"),
                                            ::testing::ValuesIn(misbehaviours)),
                         [](const auto &info) {
                             return std::string(std::strchr(std::get<0>(info.param), ':') ? "ipv6_" : "ipv4_") +
                                    std::get<1>(info.param).name;
                         });

} // namespace
