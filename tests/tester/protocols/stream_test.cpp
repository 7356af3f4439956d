// SPDX-License-Identifier: MIT
// Streams: creation and numbering, the buffer file, -F in both directions,
// the sending and receiving passes, send-rate control and the speedtest
// hooks (answered by the recording double of the traffic library).
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <blapi_traffic.h>

#include "ctrl_state.h"
#include "errors.h"
#include "fixture.h"
#include "net/net.h"
#include "stats.h"
#include "tcp.h"
#include "timer_list.h"
#include "data_passes.h"

namespace {

struct temp_file {
    std::string path;
    explicit temp_file(const std::string &contents = "")
    {
        char name[] = "/tmp/tarvo3-engine.XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, contents.data(), contents.size()),
                      static_cast<ssize_t>(contents.size()));
            close(fd);
        }
    }
    ~temp_file() { unlink(path.c_str()); }
    std::string read() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// A protocol send that moves nothing and answers from a script: at most
// fake_result bytes of what the block under way asks for.
int fake_calls;
int fake_result;
int fake_send(stream *sp)
{
    ++fake_calls;
    if (fake_result > 0) {
        const int r = std::min(fake_result, sp->send_len);
        sp->result->bytes_sent += static_cast<uint64_t>(r);
        sp->result->bytes_sent_interval += static_cast<uint64_t>(r);
        return r;
    }
    return fake_result;
}

// A client test with n streams over loopback, their sends scripted.
struct scripted_streams {
    engine_test c{'c'};
    tcp_pair pairs[3];
    // Blocks of block bytes (default: what one send moves).
    explicit scripted_streams(int n, int result = 100, int block = 0)
    {
        fake_calls = 0;
        fake_result = result;
        c->settings->blksize = block > 0 ? block : result > 0 ? result : 100;
        for (int i = 0; i < n; ++i) {
            stream *sp = stream_new(c.t, pairs[i].a);
            EXPECT_NE(sp, nullptr);
            if (sp) {
                sp->send = fake_send;
                sp->may_send = 1;  // as the pacing timers' start leaves it
            }
        }
    }
};

TEST(StreamNew, NumbersStreamsOneThreeFour)
{
    engine_test c;
    tcp_pair p[3];
    int ids[3];
    for (int i = 0; i < 3; ++i) {
        stream *sp = stream_new(c.t, p[i].a);
        ASSERT_NE(sp, nullptr);
        ids[i] = sp->id;
        EXPECT_EQ(sp->socket, p[i].a);
        EXPECT_EQ(sp->diskfile_fd, -1);
        EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&sp->remote_addr)->sin_family, AF_INET);
    }
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 3);
    EXPECT_EQ(ids[2], 4);
    EXPECT_EQ(c->streams->next->next->next, nullptr);
}

TEST(StreamNew, BufferIsARandomPrivateMappingOfAnUnlinkedFile)
{
    engine_test c;
    c->settings->blksize = 4096;
    tcp_pair p;
    stream *sp = stream_new(c.t, p.a);
    ASSERT_NE(sp, nullptr);

    char link[64], target[256] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", sp->buffer_fd);
    ASSERT_GT(readlink(link, target, sizeof target - 1), 0);
    EXPECT_NE(strstr(target, "/tmp/tarvo3."), nullptr);
    EXPECT_NE(strstr(target, "(deleted)"), nullptr);

    struct stat st;
    ASSERT_EQ(fstat(sp->buffer_fd, &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    std::string on_disk(4096, 'x');
    ASSERT_EQ(pread(sp->buffer_fd, on_disk.data(), 4096, 0), 4096);
    EXPECT_EQ(on_disk, std::string(4096, '\0'));
    int nonzero = 0;
    for (int i = 0; i < 4096; ++i)
        nonzero += sp->buffer[i] != 0;
    EXPECT_GT(nonzero, 3500);
}

TEST(StreamNew, FailuresReleaseEverything)
{
    engine_test c;
    tcp_pair p;
    c->diskfile_name = "/nonexistent/dir/file";
    EXPECT_EQ(stream_new(c.t, p.a), nullptr);
    EXPECT_EQ(last_error, ERR_DISKFILE);

    c->diskfile_name = nullptr;
    const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(stream_new(c.t, unconnected), nullptr);
    EXPECT_EQ(last_error, ERR_INIT_STREAM);
    close(unconnected);
    EXPECT_EQ(c->streams, nullptr);

    c->tmp_template = "/nonexistent/dir/XXXXXX";
    EXPECT_EQ(stream_new(c.t, p.a), nullptr);
    EXPECT_EQ(last_error, ERR_NEW_STREAM);
}

TEST(StreamNew, TypeOfServiceIsSetOnTheSocket)
{
    engine_test c;
    c->settings->tos = 0x20;
    tcp_pair p;
    ASSERT_NE(stream_new(c.t, p.a), nullptr);
    int tos = 0;
    socklen_t len = sizeof tos;
    ASSERT_EQ(getsockopt(p.a, IPPROTO_IP, IP_TOS, &tos, &len), 0);
    EXPECT_EQ(tos, 0x20);
}

// -F: a file of two and a half blocks, sent through a socket that takes
// only part of a block at a time, arrives unaltered and nothing more.
TEST(DiskFile, SenderSendsExactlyTheFileThroughPartialWrites)
{
    const std::string contents = pattern(2 * 65536 + 30000);
    temp_file file(contents);
    engine_test c;
    c->settings->blksize = 65536;
    c->diskfile_name = file.path.c_str();
    tcp_pair p;
    const int small = 4096;
    setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    stream *sp = stream_new(c.t, p.a);
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(set_socket_nonblocking(p.a, true), 0);

    std::string received;
    int partial = 0;
    for (int round = 0; round < 10000 && !c->done; ++round) {
        const int r = sp->send(sp);
        ASSERT_GE(r, 0);
        if (r > 0 && r < 65536)
            ++partial;
        received += drain(p.b, 1);
    }
    received += drain(p.b);
    EXPECT_TRUE(c->done);
    EXPECT_GT(partial, 1);
    EXPECT_EQ(received.size(), contents.size());
    EXPECT_TRUE(received == contents);
    EXPECT_EQ(sp->result->bytes_sent, contents.size());
}

TEST(DiskFile, ReceiverWritesExactlyTheBytesThatArrived)
{
    temp_file file("old contents that must go");
    engine_test s{'s'};
    s->settings->blksize = 1000;
    s->diskfile_name = file.path.c_str();
    tcp_pair p;
    stream *sp = stream_new(s.t, p.b);
    ASSERT_NE(sp, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(sp->diskfile_fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string data = pattern(2500);
    ASSERT_EQ(write(p.a, data.data(), data.size()), 2500);
    close(p.a);
    p.a = -1;
    int total = 0;
    for (int round = 0; round < 10; ++round) {
        const int r = sp->recv(sp);
        ASSERT_GE(r, 0);
        if (r == 0)
            break;
        total += r;
    }
    EXPECT_EQ(total, 2500);
    EXPECT_TRUE(file.read() == data);
}

TEST(SendData, PassesPerCall)
{
    struct pass_case {
        const char *name;
        uint64_t rate;
        int burst;
        int calls;
    };
    const pass_case cases[] = {
        {"unlimited: ten passes", 0, 0, 10 * 2},
        {"rate: one pass", 1000000000, 0, 1 * 2},
        {"burst: its count", 1000000000, 5, 5 * 2},
        {"negative burst: none", 0, -1, 0},
    };
    for (const pass_case &pc : cases) {
        SCOPED_TRACE(pc.name);
        scripted_streams ss(2);
        ss.c->settings->rate = pc.rate;
        ss.c->settings->burst = pc.burst;
        EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
        EXPECT_EQ(fake_calls, pc.calls);
        EXPECT_EQ(ss.c->total_blocks, static_cast<uint64_t>(pc.calls));
        EXPECT_EQ(ss.c->total_bytes, static_cast<uint64_t>(pc.calls) * 100);
    }
}

TEST(SendData, LimitsMoveExactlyTheirAmountAndFailuresEndTheCall)
{
    struct limit_case {
        const char *name;
        int streams, result, block;
        uint64_t bytes, blocks;
        int calls;
        uint64_t total_bytes, total_blocks;
    };
    const limit_case cases[] = {
        // The fifth block is cut to what the limit leaves; nothing follows.
        {"bytes", 3, 100, 0, 450, 0, 5, 450, 5},
        {"blocks", 3, 100, 0, 0, 7, 7, 700, 7},
        // Blocks sent in pieces: only whole ones count, and a stream starts
        // none the blocks under way on the others leave no room for.
        {"blocks in pieces", 2, 40, 100, 0, 3, 9, 300, 3},
        {"bytes in pieces", 2, 40, 100, 250, 0, 8, 250, 3},
    };
    for (const limit_case &lc : cases) {
        SCOPED_TRACE(lc.name);
        scripted_streams ss(lc.streams, lc.result, lc.block);
        ss.c->settings->bytes = lc.bytes;
        ss.c->settings->blocks = lc.blocks;
        for (int call = 0; call < 5; ++call)
            EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
        EXPECT_EQ(fake_calls, lc.calls);
        EXPECT_EQ(ss.c->total_bytes, lc.total_bytes);
        EXPECT_EQ(ss.c->total_blocks, lc.total_blocks);
    }
    {
        scripted_streams ss(2, IO_SOFT_FAILURE);
        EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
        EXPECT_EQ(fake_calls, 1);
        EXPECT_EQ(ss.c->total_blocks, 0u);
    }
    {
        scripted_streams ss(2, IO_HARD_FAILURE);
        EXPECT_EQ(send_data(ss.c.t, nullptr), IO_HARD_FAILURE);
        EXPECT_EQ(last_error, ERR_STREAM_WRITE);
    }
}

TEST(SendData, WriteSetLosesTheStreamSockets)
{
    scripted_streams ss(2);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ss.pairs[0].a, &set);
    FD_SET(ss.pairs[1].a, &set);
    FD_SET(0, &set);
    EXPECT_EQ(send_data(ss.c.t, &set), 0);
    EXPECT_FALSE(FD_ISSET(ss.pairs[0].a, &set));
    EXPECT_FALSE(FD_ISSET(ss.pairs[1].a, &set));
    EXPECT_TRUE(FD_ISSET(0, &set));
}

TEST(SendData, FqPacingOffSkipsStreamsOverTheirRate)
{
    scripted_streams ss(2);
    ss.c->no_fq_socket_pacing = 1;
    ss.c->streams->may_send = 1;
    ss.c->streams->next->may_send = 0;
    EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
    EXPECT_EQ(fake_calls, 10);
    EXPECT_EQ(ss.c->streams->next->result->bytes_sent, 0u);
}

TEST(Pacing, ARateHoldsLargeBlocksToItWithoutTheFqFlag)
{
    // 64 KiB datagrams at 1 Mbit/s: about two a second. The loop calls
    // send_data far more often than that (every pacing tick at least), and
    // each call may send only while the average since the start is below
    // the rate.
    constexpr int block = 65507;
    constexpr uint64_t rate = 1048576;
    scripted_streams ss(1, block);
    stream *sp = ss.c->streams;
    ss.c->settings->rate = rate;
    timeval start;
    gettimeofday(&start, nullptr);
    sp->result->pace_start = start;
    sp->result->pace_start.tv_sec -= 10;  // ten seconds into the data phase
    for (int wakeup = 0; wakeup < 100; ++wakeup)
        EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
    timeval end;
    gettimeofday(&end, nullptr);

    // It stopped at the rate, ten seconds' worth, and overshot by one block
    // at most however long the calls took.
    const double bits = static_cast<double>(sp->result->bytes_sent) * 8;
    EXPECT_GE(bits, rate * 10.0);
    EXPECT_LE(bits, rate * timeval_diff(&sp->result->pace_start, &end) + block * 8.0);
    EXPECT_LT(fake_calls, 100);
    EXPECT_EQ(sp->may_send, 0);
}

TEST(Pacing, AverageSinceTheStartDecides)
{
    scripted_streams ss(1);
    stream *sp = ss.c->streams;
    ss.c->settings->rate = 1000000;
    sp->result->pace_start = {100, 0};
    sp->result->bytes_sent = 1000;  // 16 kbit/s after half a second
    const timeval half{100, 500000};
    check_pacing(sp, &half);
    EXPECT_EQ(sp->may_send, 1);
    EXPECT_TRUE(FD_ISSET(sp->socket, &ss.c->write_set));

    sp->result->bytes_sent = 62500;  // exactly 1 Mbit/s
    check_pacing(sp, &half);
    EXPECT_EQ(sp->may_send, 0);
    EXPECT_FALSE(FD_ISSET(sp->socket, &ss.c->write_set));

    // No time has passed: hold back rather than divide by zero.
    check_pacing(sp, &sp->result->pace_start);
    EXPECT_EQ(sp->may_send, 0);
}

// A sender held off the CPU for half a second at 100 Mbit/s may catch up
// with 5 ms of its rate at most over UDP (or two sends when more), and
// keeps all of its arrears over TCP.
TEST(Pacing, UdpArrearsAfterAStallAreCapped)
{
    struct row {
        int protocol;
        int blksize;
        int burst;
        double arrears;  // bytes the stream may still send at once
    };
    const double lagging = 100e6 / 8 * 0.5 - 1000;
    for (const row &r : {row{PROTO_UDP, 1470, 0, 62500}, row{PROTO_UDP, 65000, 0, 130000},
                         row{PROTO_UDP, 8192, 10, 163840}, row{PROTO_TCP, 1470, 0, lagging}}) {
        SCOPED_TRACE(testing::Message() << r.protocol << " " << r.blksize << "/" << r.burst);
        scripted_streams ss(1, 100, r.blksize);
        ASSERT_EQ(select_protocol(ss.c.t, r.protocol), 0);
        stream *sp = ss.c->streams;
        ss.c->settings->rate = 100000000;
        ss.c->settings->burst = r.burst;
        sp->result->pace_start = {100, 0};
        sp->result->bytes_sent = 1000;
        const timeval now{100, 500000};
        check_pacing(sp, &now);
        EXPECT_EQ(sp->may_send, 1);
        const double seconds = timeval_diff(&sp->result->pace_start, &now);
        EXPECT_NEAR(seconds * 100e6 / 8 - 1000, r.arrears, 20);
    }
}

// A UDP sender at 100 Mbit/s that sends whenever it may, checked every
// 10 us, and is held off the CPU now and then: what a stall forgoes beyond
// the 5-ms depth is made up afterwards, never as a burst larger than the
// depth, and at most one second of it.
TEST(Pacing, UdpMakesUpForgoneArrearsWithoutABurst)
{
    struct row {
        const char *what;
        int64_t seconds;
        bool (*stalled)(int64_t usec);  // since the start
        double rate;                    // the average it must reach, bit/s
    };
    const row rows[] = {
        {"10 ms of every 100 ms", 3, [](int64_t us) { return us % 100000 < 10000; }, 100e6},
        {"the whole second second", 6, [](int64_t us) { return us >= 1000000 && us < 2000000; },
         100e6},
        // Four seconds forgone, one made up.
        {"four seconds", 10, [](int64_t us) { return us >= 1000000 && us < 5000000; }, 70e6},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scripted_streams ss(1, 100, 1470);
        ASSERT_EQ(select_protocol(ss.c.t, PROTO_UDP), 0);
        stream *sp = ss.c->streams;
        ss.c->settings->rate = 100000000;
        const timeval start{100, 0};
        sp->result->pace_start = sp->result->pace_checked = start;
        int most = 0;
        for (int64_t us = 0; us < r.seconds * 1000000; us += 10) {
            if (r.stalled(us))
                continue;
            const timeval now = timeval_add_usec(start, us);
            check_pacing(sp, &now);
            int sends = 0;
            for (; sp->may_send && sends < 10000; ++sends) {
                sp->result->bytes_sent += 1470;
                check_pacing(sp, &now);
            }
            most = std::max(most, sends);
        }
        const double rate = sp->result->bytes_sent * 8.0 / static_cast<double>(r.seconds);
        EXPECT_NEAR(rate, r.rate, 0.01 * r.rate);
        EXPECT_LE(most * 1470, 62500 + 1470);
    }
}

TEST(Pacing, BurstWithoutRateTakesEveryStreamOutOfTheWriteSet)
{
    scripted_streams ss(2);
    ss.c->settings->burst = 3;
    for (stream *sp = ss.c->streams; sp; sp = sp->next)
        FD_SET(sp->socket, &ss.c->write_set);
    EXPECT_EQ(start_pacing_timers(ss.c.t), 0);
    EXPECT_EQ(ss.c->streams->pacing_timer, nullptr);
    EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
    EXPECT_EQ(fake_calls, 6);
    for (stream *sp = ss.c->streams; sp; sp = sp->next) {
        EXPECT_FALSE(FD_ISSET(sp->socket, &ss.c->write_set));
        EXPECT_EQ(sp->may_send, 0);
    }
}

TEST(Pacing, TimersExistOnlyWithARate)
{
    scripted_streams ss(2);
    ss.c->settings->rate = 8000;
    ASSERT_EQ(start_pacing_timers(ss.c.t), 0);
    for (stream *sp = ss.c->streams; sp; sp = sp->next) {
        EXPECT_NE(sp->pacing_timer, nullptr);
        EXPECT_EQ(sp->may_send, 1);
        EXPECT_EQ(sp->pacing_timer->interval_usec, 100000);
    }
}

// A descriptor beyond what a select set holds, or -1 when the limit on open
// files keeps the process from having one.
int high_descriptor(int fd)
{
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) < 0)
        return -1;
    const rlim_t want = FD_SETSIZE + 64;
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min<rlim_t>(want, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    return dup2(fd, FD_SETSIZE + 10);
}

TEST(Pacing, DescriptorBeyondTheSelectSetNeverEntersIt)
{
    engine_test c;
    tcp_pair p;
    const int high = high_descriptor(p.a);
    if (high < 0)
        GTEST_SKIP() << "no descriptor above FD_SETSIZE available";
    stream *sp = stream_new(c.t, high);
    ASSERT_NE(sp, nullptr);
    c->settings->rate = 1000000000;
    sp->result->pace_start = {100, 0};
    const timeval later{101, 0};
    const fd_set empty = c->write_set;
    check_pacing(sp, &later);
    EXPECT_EQ(memcmp(&empty, &c->write_set, sizeof empty), 0);
    EXPECT_EQ(c->max_fd, 0);

    fd_set copy;
    FD_ZERO(&copy);
    EXPECT_EQ(recv_data(c.t, &copy), 0);
    EXPECT_EQ(c->total_blocks, 0u);
    close(high);
}

TEST(RecvData, ReadsOnlyReadySocketsAndCountsWholeBlocks)
{
    engine_test s{'s'};
    s->settings->blksize = 1000;
    tcp_pair p[2];
    for (tcp_pair &pp : p)
        ASSERT_NE(stream_new(s.t, pp.b), nullptr);
    ASSERT_EQ(streams_set_nonblocking(s.t, true), 0);
    ASSERT_EQ(write(p[0].a, "12345", 5), 5);
    close(p[1].a);  // the second stream's peer is gone: its data ended
    p[1].a = -1;
    // Both have crossed loopback once the receiving ends are readable.
    pollfd ready[2] = {{p[0].b, POLLIN, 0}, {p[1].b, POLLIN, 0}};
    for (int round = 0; round < 100 && !(ready[0].revents && ready[1].revents); ++round)
        poll(ready, 2, 100);
    ASSERT_TRUE(ready[0].revents && ready[1].revents);

    // A short read is part of a block, not one.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(p[0].b, &set);
    EXPECT_EQ(recv_data(s.t, &set), 0);
    EXPECT_EQ(s->total_bytes, 5u);
    EXPECT_EQ(s->total_blocks, 0u);
    EXPECT_FALSE(FD_ISSET(p[0].b, &set));

    // The end of the data is no block either.
    FD_SET(p[1].b, &set);
    EXPECT_EQ(recv_data(s.t, &set), 0);
    EXPECT_EQ(s->total_blocks, 0u);
    EXPECT_TRUE(s->streams->next->peer_ended);
    EXPECT_EQ(s->streams->result->bytes_received, 5u);
    EXPECT_EQ(s->streams->result->bytes_received_interval, 5u);

    // The bytes complete blocks however the reads cut them: 5 + 1495 is
    // one block, 500 more the second.
    const std::vector<char> data(1495, 'x');
    const auto receive_up_to = [&](uint64_t total) {
        for (int round = 0; round < 100 && s->total_bytes < total; ++round) {
            pollfd one{p[0].b, POLLIN, 0};
            poll(&one, 1, 100);
            FD_SET(p[0].b, &set);
            EXPECT_EQ(recv_data(s.t, &set), 0);
        }
    };
    ASSERT_EQ(write(p[0].a, data.data(), 1495), 1495);
    receive_up_to(1500);
    EXPECT_EQ(s->total_blocks, 1u);
    ASSERT_EQ(write(p[0].a, data.data(), 500), 500);
    receive_up_to(2000);
    EXPECT_EQ(s->total_bytes, 2000u);
    EXPECT_EQ(s->total_blocks, 2u);
}

// A TCP stream takes what is queued in one wake-up and counts the whole
// blocks in it, in the running state and in the single read it gets after.
TEST(RecvData, TcpStreamTakesWhatIsQueuedInOneCall)
{
    for (const bool running : {true, false}) {
        engine_test s{'s'};
        s->settings->blksize = 1000;
        s->state = running ? CTRL_TEST_RUNNING : CTRL_TEST_FINISHED;
        tcp_pair p;
        ASSERT_NE(stream_new(s.t, p.b), nullptr);
        ASSERT_EQ(streams_set_nonblocking(s.t, true), 0);
        const std::string three_blocks(3000, 'x');
        ASSERT_EQ(write(p.a, three_blocks.data(), three_blocks.size()), 3000);
        int queued = 0;
        for (int round = 0; round < 100 && queued < 3000; ++round) {
            pollfd pfd{p.b, POLLIN, 0};
            poll(&pfd, 1, 100);
            ioctl(p.b, FIONREAD, &queued);
        }
        ASSERT_EQ(queued, 3000);

        fd_set set;
        FD_ZERO(&set);
        FD_SET(p.b, &set);
        // A read takes what is queued, not one block: after the test too,
        // where the stream gets a single read.
        EXPECT_EQ(recv_data(s.t, &set), 0);
        EXPECT_EQ(s->total_bytes, 3000u);
        EXPECT_EQ(s->total_blocks, 3u);
        EXPECT_FALSE(FD_ISSET(p.b, &set));
    }
}

// A running TCP receiver's stream, its mark raised.
struct marked_stream {
    engine_test s{'s'};
    tcp_pair p;
    stream *sp = nullptr;
    explicit marked_stream(int blksize, int window = 0, uint64_t rate = 0)
    {
        s->settings->blksize = blksize;
        s->settings->window = window;
        s->settings->rate = rate;
        s->state = CTRL_TEST_RUNNING;
        sp = stream_new(s.t, p.b);
        if (sp)
            prepare_recv(s.t, sp, true);
    }
    int kernel_mark() const
    {
        int mark = 0;
        socklen_t len = sizeof mark;
        getsockopt(p.b, SOL_SOCKET, SO_RCVLOWAT, &mark, &len);
        return mark;
    }
};

// The mark after bytes have come in the last 20 ms.
void adapt_after(stream *sp, uint64_t bytes)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    sp->mark_since_usec = now.tv_sec * INT64_C(1000000) + now.tv_nsec / 1000 - 20000;
    sp->mark_bytes = bytes;
    adapt_recv_mark(sp);
}

// A receiving stream's mark starts at its floor and follows the rate of
// the last span: about a millisecond of data, up to 512 KiB, eight blocks
// and half a -w window; a slow or paced stream keeps the floor.
TEST(RecvMark, FollowsTheRateBetweenItsFloorAndCeiling)
{
    const struct {
        const char *name;
        int blksize;
        int window;
        uint64_t rate;
        uint64_t bytes_in_20ms;
        int expected;
    } cases[] = {
        {"fast", 128 * 1024, 0, 0, 20'000'000, 512 * 1024},
        {"between", 128 * 1024, 0, 0, 6'144'000, 300 * 1024},
        {"slow", 128 * 1024, 0, 0, 100'000, 128 * 1024},
        {"small blocks, slow", 16 * 1024, 0, 0, 100'000, 64 * 1024},
        {"small blocks, fast: eight of them", 16 * 1024, 0, 0, 20'000'000, 128 * 1024},
        {"blocks above the ceiling", 1024 * 1024, 0, 0, 20'000'000, 512 * 1024},
        {"half the window", 128 * 1024, 256 * 1024, 0, 20'000'000, 128 * 1024},
        {"paced", 128 * 1024, 0, 8'000'000'000, 20'000'000, 128 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        marked_stream m(c.blksize, c.window, c.rate);
        ASSERT_TRUE(m.sp && m.sp->recv_mark_raised);
        adapt_after(m.sp, c.bytes_in_20ms);
        EXPECT_NEAR(m.kernel_mark(), c.expected, c.expected / 100);
        EXPECT_EQ(m.kernel_mark(), m.sp->recv_mark);
    }
}

// A mark raised above its floor is waited for a bounded time, then taken
// back to the floor; at the floor the wait has no limit.
TEST(RecvMark, RaisedAboveItsFloorSettlesBackWhenNothingComes)
{
    marked_stream m(128 * 1024);
    ASSERT_TRUE(m.sp && m.sp->recv_mark_raised);
    EXPECT_LT(recv_mark_patience_usec(m.sp), 0);
    adapt_after(m.sp, 20'000'000);
    ASSERT_EQ(m.sp->recv_mark, 512 * 1024);
    EXPECT_GT(recv_mark_patience_usec(m.sp), 0);
    settle_recv_mark(m.sp);
    EXPECT_EQ(m.kernel_mark(), 128 * 1024);
    EXPECT_EQ(m.sp->recv_mark, 128 * 1024);
    EXPECT_LT(recv_mark_patience_usec(m.sp), 0);
}

// The speedtest hooks, answered by the recording double.
struct traffic_double {
    temp_file log;
    traffic_double(const char *answer_name, const char *answer)
    {
        setenv("BLAPI_TRAFFIC_LOG", log.path.c_str(), 1);
        setenv(answer_name, answer, 1);
        // The stand-in records nothing: only ctest puts the double first.
        blapi_traffic_speedtest_reset("probe");
        loaded = log.read() == "reset probe\n";
        truncate(log.path.c_str(), 0);
    }
    bool loaded = false;
    ~traffic_double()
    {
        unsetenv("BLAPI_TRAFFIC_LOG");
        unsetenv("BLAPI_TRAFFIC_ANSWER_UP");
        unsetenv("BLAPI_TRAFFIC_ANSWER_DOWN");
    }
};

uint16_t port_of(int fd, bool peer)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (peer)
        getpeername(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    else
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    return ntohs(sin.sin_port);
}

TEST(Speedtest, UploadStreamTakenByTheLibraryIsLeftAlone)
{
    traffic_double lib("BLAPI_TRAFFIC_ANSWER_UP", "1");
    if (!lib.loaded)
        GTEST_SKIP() << "the recording traffic library is not on LD_LIBRARY_PATH";
    scripted_streams ss(1);
    ss.c->speedtest_up = 1;
    ss.c->isppp = 1;
    ss.c->gateway_given = 1;
    ss.c->gateway = "192.0.2.7";
    ss.c->duration = 30;
    ss.c->omit = 5;
    EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
    EXPECT_EQ(fake_calls, 0);
    EXPECT_EQ(ss.c->total_bytes, 0u);

    std::ostringstream want;
    want << "up " << port_of(ss.pairs[0].a, false) << ' ' << port_of(ss.pairs[0].a, true)
         << " 0x7f000001 0x7f000001 1 1 192.0.2.7 30\n";
    // Asked once per pass: the pass found nothing to send and stopped.
    EXPECT_EQ(lib.log.read(), want.str());
}

TEST(Speedtest, UploadDeclinedOrSwitchedOff)
{
    {
        traffic_double lib("BLAPI_TRAFFIC_ANSWER_UP", "0");
        if (!lib.loaded)
            GTEST_SKIP() << "the recording traffic library is not on LD_LIBRARY_PATH";
        scripted_streams ss(1);
        ss.c->speedtest_up = 1;
        ss.c->settings->rate = 1;  // one pass
        EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
        EXPECT_EQ(fake_calls, 1);
        const std::string line = lib.log.read();
        EXPECT_NE(line.find(" 0 0 (null) 10\n"), std::string::npos) << line;
    }
    {
        traffic_double lib("BLAPI_TRAFFIC_ANSWER_UP", "1");
        scripted_streams ss(1);
        EXPECT_EQ(send_data(ss.c.t, nullptr), 0);
        EXPECT_EQ(fake_calls, 10);
        EXPECT_EQ(lib.log.read(), "");
    }
}

TEST(Speedtest, DownloadStreamTakenByTheLibraryKeepsItsReadBit)
{
    traffic_double lib("BLAPI_TRAFFIC_ANSWER_DOWN", "1");
    if (!lib.loaded)
        GTEST_SKIP() << "the recording traffic library is not on LD_LIBRARY_PATH";
    engine_test s{'s'};
    s->speedtest_down = 1;
    tcp_pair p;
    ASSERT_NE(stream_new(s.t, p.b), nullptr);
    ASSERT_EQ(write(p.a, "abc", 3), 3);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(p.b, &set);
    EXPECT_EQ(recv_data(s.t, &set), 0);
    EXPECT_TRUE(FD_ISSET(p.b, &set));
    EXPECT_EQ(s->total_blocks, 0u);
    EXPECT_EQ(lib.log.read().rfind("down ", 0), 0u);
}

} // namespace
