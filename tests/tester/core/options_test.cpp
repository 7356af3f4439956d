// SPDX-License-Identifier: MIT
// The option table: what each option sets and which command lines fail,
// with which error code.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "errors.h"
#include "helpers.h"
#include "options.h"
#include "protocol.h"
#include "test.h"

namespace {

struct parse_case {
    std::vector<std::string> args;
    int error;  // ERR_NONE: accepted
};

std::ostream &operator<<(std::ostream &os, const parse_case &c)
{
    for (const auto &a : c.args)
        os << a << ' ';
    return os << "-> " << c.error;
}

class ParseCase : public testing::TestWithParam<parse_case> {};

TEST_P(ParseCase, AcceptsOrFailsWithCode)
{
    const parse_case &c = GetParam();
    test_record t;
    last_error = ERR_NONE;
    const int rc = parse(t.t, c.args);
    if (c.error == ERR_NONE) {
        EXPECT_EQ(rc, 0) << "error " << last_error;
    } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(last_error, c.error);
    }
}

const parse_case cases[] = {
    // Roles.
    {{"-s"}, ERR_NONE},
    {{"-c", "host"}, ERR_NONE},
    {{"-c", "host", "-s"}, ERR_BOTH_ROLES},
    {{"-s", "-c", "host"}, ERR_BOTH_ROLES},
    {{}, ERR_NO_ROLE},
    {{"-t", "5"}, ERR_NO_ROLE},  // the class checks need a role
    {{"-s", "-t", "5"}, ERR_CLIENT_ONLY},
    {{"-s", "-R"}, ERR_CLIENT_ONLY},
    {{"-s", "--get-server-output"}, ERR_CLIENT_ONLY},
    {{"-c", "host", "-D"}, ERR_SERVER_ONLY},
    {{"-c", "host", "-1"}, ERR_SERVER_ONLY},
    {{"-c", "host", "-I", "pid"}, ERR_SERVER_ONLY},
    {{"-s", "-A", "1"}, ERR_NONE},
    {{"-s", "-A", "1,2"}, ERR_CLIENT_ONLY},
    {{"-c", "host", "-A", "1,2"}, ERR_NONE},
    {{"-s", "-D", "-1", "-I", "pid", "-V", "-J", "-d", "--forceflush",
      "--udp-counters-64bit", "-4", "-E", "-e", "-g", "-G", "gw", "-X", "x"},
     ERR_NONE},
    {{"-s", "-6", "-F", "data.bin", "--cport", "5000", "-B", "127.0.0.1"}, ERR_NONE},
    {{"-s", "-u"}, ERR_CLIENT_ONLY},
    {{"-s", "-b", "1M"}, ERR_CLIENT_ONLY},
    {{"-s", "-n", "1M"}, ERR_CLIENT_ONLY},
    {{"-s", "-k", "10"}, ERR_CLIENT_ONLY},
    {{"-s", "-l", "1K"}, ERR_CLIENT_ONLY},
    {{"-s", "-P", "2"}, ERR_CLIENT_ONLY},
    {{"-s", "-w", "1M"}, ERR_CLIENT_ONLY},
    {{"-s", "-M", "1400"}, ERR_CLIENT_ONLY},
    {{"-s", "-N"}, ERR_CLIENT_ONLY},
    {{"-s", "-S", "8"}, ERR_CLIENT_ONLY},
    {{"-s", "-L", "1"}, ERR_CLIENT_ONLY},
    {{"-s", "-Z"}, ERR_CLIENT_ONLY},
    {{"-s", "-O", "1"}, ERR_CLIENT_ONLY},
    {{"-s", "-T", "run1"}, ERR_CLIENT_ONLY},
    {{"-s", "-C", "reno"}, ERR_CLIENT_ONLY},
    {{"-s", "--congestion", "reno"}, ERR_CLIENT_ONLY},
    // Ports.
    {{"-s", "-p", "65535"}, ERR_NONE},
    {{"-s", "-p", "65536"}, ERR_PORT},
    {{"-s", "-p", "-1"}, ERR_PORT},
    {{"-c", "host", "--cport", "5000"}, ERR_BIND_CPORT},
    {{"-c", "host", "--cport", "5000", "-B", "127.0.0.1"}, ERR_NONE},
    {{"-c", "host", "--cport", "70000", "-B", "127.0.0.1"}, ERR_PORT},
    // Block length, against the protocol.
    {{"-c", "host", "-u", "-l", "65507"}, ERR_NONE},
    {{"-c", "host", "-u", "-l", "65508"}, ERR_UDP_BLOCK_SIZE},
    {{"-c", "host", "-l", "1048576"}, ERR_NONE},
    {{"-c", "host", "-l", "1048577"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-u", "-l", "1048577"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "--len", "1M"}, ERR_NONE},  // abbreviated long option
    // End conditions.
    {{"-c", "host", "-t", "10", "-n", "1M"}, ERR_END_CONDITIONS},
    {{"-c", "host", "-n", "1M", "-k", "100"}, ERR_END_CONDITIONS},
    {{"-c", "host", "-k", "100", "-t", "3"}, ERR_END_CONDITIONS},
    {{"-c", "host", "-n", "1M"}, ERR_NONE},
    // Ranges.
    {{"-s", "-i", "0"}, ERR_NONE},
    {{"-s", "-i", "0.1"}, ERR_NONE},
    {{"-s", "-i", "60"}, ERR_NONE},
    {{"-s", "-i", "0.05"}, ERR_INTERVAL},
    {{"-s", "-i", "61"}, ERR_INTERVAL},
    {{"-s", "-i", "-1"}, ERR_INTERVAL},
    {{"-c", "host", "-b", "10M/1000"}, ERR_NONE},
    {{"-c", "host", "-b", "10M/1001"}, ERR_BURST},
    {{"-c", "host", "-b", "10M/0"}, ERR_BURST},
    {{"-c", "host", "-t", "86400"}, ERR_NONE},
    {{"-c", "host", "-t", "86401"}, ERR_DURATION},
    {{"-c", "host", "-t", "-1"}, ERR_NEGATIVE_TIME},
    {{"-c", "host", "-P", "128"}, ERR_NONE},
    {{"-c", "host", "-P", "129"}, ERR_NUM_STREAMS},
    {{"-c", "host", "-P", "0"}, ERR_FEW_STREAMS},
    {{"-c", "host", "-P", "-2"}, ERR_FEW_STREAMS},
    {{"-c", "host", "-w", "512M"}, ERR_NONE},
    {{"-c", "host", "-w", "513M"}, ERR_BUFFER_SIZE},
    {{"-c", "host", "-w", "4G"}, ERR_BUFFER_SIZE},
    {{"-c", "host", "-w", "-1"}, ERR_BUFFER_SIZE},
    {{"-c", "host", "-M", "9216"}, ERR_NONE},
    {{"-c", "host", "-M", "9217"}, ERR_MSS},
    {{"-c", "host", "-M", "-1"}, ERR_MSS},
    {{"-c", "host", "-S", "0x20"}, ERR_NONE},
    {{"-c", "host", "-S", "256"}, ERR_TOS},
    {{"-c", "host", "-S", "abc"}, ERR_TOS},
    {{"-c", "host", "-S", "-1"}, ERR_TOS},
    {{"-c", "host", "-L", "1048575"}, ERR_NONE},
    {{"-c", "host", "-L", "0"}, ERR_SET_FLOWLABEL},
    {{"-c", "host", "-L", "1048576"}, ERR_SET_FLOWLABEL},
    {{"-c", "host", "-L", "x"}, ERR_SET_FLOWLABEL},
    {{"-c", "host", "-O", "60"}, ERR_NONE},
    {{"-c", "host", "-O", "61"}, ERR_OMIT},
    {{"-c", "host", "-O", "-1"}, ERR_OMIT},
    {{"-c", "host", "-A", "1024"}, ERR_NONE},
    {{"-c", "host", "-A", "1025"}, ERR_AFFINITY},
    {{"-c", "host", "-A", "x"}, ERR_AFFINITY},
    {{"-c", "host", "-A", "1,1025"}, ERR_AFFINITY},
    {{"-c", "host", "-Z"}, ERR_NONE},
    // Values that are not what the option takes, or not whole.
    {{"-c", "host", "-t", "abc"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-t", "10s"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-t", "4294967306"}, ERR_DURATION},
    {{"-c", "host", "-b", "abc"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-b", "10Q"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-b", "-5M"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-b", "10M/abc"}, ERR_BURST},
    {{"-c", "host", "-b", "10M/4294967297"}, ERR_BURST},
    {{"-s", "-i", "abc"}, ERR_INTERVAL},
    {{"-s", "-i", "1x"}, ERR_INTERVAL},
    {{"-c", "host", "-l", "4G"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-l", "0"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-l", "-1"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-l", "4294967297"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-l", "abc"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-u", "-l", "4294967297"}, ERR_BLOCK_SIZE},
    {{"-c", "host", "-n", "-1M"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-n", "1Q"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-k", "many"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-P", "two"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-P", "4294967298"}, ERR_NUM_STREAMS},
    {{"-c", "host", "-w", "big"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-M", "1k"}, ERR_BAD_NUMBER},
    {{"-c", "host", "-O", "x"}, ERR_OMIT},
    {{"-c", "host", "-A", "1,4294967297"}, ERR_AFFINITY},
    {{"-c", "host", "-A", "1,x"}, ERR_AFFINITY},
    {{"-s", "-p", "x"}, ERR_PORT},
    // Every form the unit parsers read in full is still taken.
    {{"-c", "host", "-b", "1.5G"}, ERR_NONE},
    {{"-c", "host", "-b", "100k/10"}, ERR_NONE},
    {{"-c", "host", "-b", "0"}, ERR_NONE},
    {{"-c", "host", "-n", "1.5m"}, ERR_NONE},
    {{"-c", "host", "-n", "1e3"}, ERR_NONE},
    {{"-c", "host", "-k", "10K"}, ERR_NONE},
    {{"-c", "host", "-l", "64k"}, ERR_NONE},
    {{"-c", "host", "-w", "0.5M"}, ERR_NONE},
    {{"-c", "host", "-t", " 5"}, ERR_NONE},
    {{"-s", "-i", "0.5"}, ERR_NONE},
    // Not available, whatever else is given.
    {{"-c", "host", "--no-fq-socket-pacing"}, ERR_UNIMPLEMENTED},
    {{"--no-fq-socket-pacing"}, ERR_UNIMPLEMENTED},
    // The first failed check ends the scan.
    {{"-c", "host", "-t", "86401", "-P", "129"}, ERR_DURATION},
    {{"-P", "129", "-c", "host", "-s"}, ERR_NUM_STREAMS},
    // The log file is opened after the scan.
    {{"-s", "--logfile", "/nonexistent-dir/tarvo3.log"}, ERR_LOGFILE},
};

INSTANTIATE_TEST_SUITE_P(Options, ParseCase, testing::ValuesIn(cases));

TEST(Options, RoleAndDirectionSetSenderAndRetransmitReporting)
{
    struct {
        std::vector<std::string> args;
        int sender;
        int retransmits;
    } const table[] = {
        {{"-c", "host"}, 1, 1},
        {{"-c", "host", "-u"}, 1, 0},
        {{"-c", "host", "-R"}, 0, 0},
        {{"-R", "-c", "host"}, 0, 0},
        {{"-s"}, 0, 0},
    };
    for (const auto &row : table) {
        test_record t;
        ASSERT_EQ(parse(t.t, row.args), 0);
        EXPECT_EQ(t->sender, row.sender) << row.args[0];
        EXPECT_EQ(t->sender_has_retransmits, row.retransmits) << row.args[0];
    }
}

TEST(Options, ProtocolPicksBlockLengthAndRate)
{
    {
        test_record t;
        ASSERT_EQ(parse(t.t, {"-c", "host"}), 0);
        EXPECT_EQ(t->protocol->id, PROTO_TCP);
        EXPECT_EQ(t->settings->blksize, 131072);
        EXPECT_EQ(t->settings->rate, 0u);
    }
    {
        test_record t;
        ASSERT_EQ(parse(t.t, {"-c", "host", "-u"}), 0);
        EXPECT_EQ(t->protocol->id, PROTO_UDP);
        EXPECT_EQ(t->settings->blksize, 8192);
        EXPECT_EQ(t->settings->rate, 1048576u);
    }
    {
        test_record t;  // a given rate of 0 stays unlimited
        ASSERT_EQ(parse(t.t, {"-c", "host", "-u", "-b", "0"}), 0);
        EXPECT_EQ(t->settings->rate, 0u);
    }
    {
        test_record t;
        ASSERT_EQ(parse(t.t, {"-c", "host", "-u", "-l", "1K"}), 0);
        EXPECT_EQ(t->settings->blksize, 1024);
    }
}

TEST(Options, ValuesReachTheRecord)
{
    test_record t;
    ASSERT_EQ(parse(t.t, {"-c", "host", "-p", "6000", "-f", "M", "-i", "0.5",
                          "-b", "10M/5", "-w", "1M", "-M", "1400", "-N", "-6",
                          "-S", "010", "-L", "0x10", "-O", "3", "-A", "3,5",
                          "-T", "run1", "--linux-congestion", "reno", "-F",
                          "data.bin", "-E", "-e", "-g", "-G", "10.0.0.1", "-X",
                          "a", "-X", "b", "-Z", "-J", "-V", "-d",
                          "--get-server-output", "--udp-counters-64bit",
                          "--forceflush", "-t", "20"}),
              0);
    const settings &s = *t->settings;
    EXPECT_EQ(*t->server_host, "host");
    EXPECT_EQ(t->server_port, 6000);
    EXPECT_EQ(s.format, 'M');
    EXPECT_DOUBLE_EQ(t->stats_interval, 0.5);
    EXPECT_DOUBLE_EQ(t->reporter_interval, 0.5);
    EXPECT_EQ(s.rate, 10000000u);
    EXPECT_EQ(s.burst, 5);
    EXPECT_EQ(s.window, 1048576);
    EXPECT_EQ(s.mss, 1400);
    EXPECT_EQ(t->no_delay, 1);
    EXPECT_EQ(s.domain, AF_INET6);
    EXPECT_EQ(s.tos, 8);
    EXPECT_EQ(s.flowlabel, 16);
    EXPECT_EQ(t->omit, 3);
    EXPECT_EQ(t->affinity, 3);
    EXPECT_EQ(t->server_affinity, 5);
    EXPECT_EQ(*t->title, "run1");
    EXPECT_EQ(*t->congestion, "reno");
    EXPECT_STREQ(t->diskfile_name, "data.bin");
    EXPECT_EQ(t->speedtest_up, 1);
    EXPECT_EQ(t->speedtest_down, 1);
    EXPECT_EQ(t->isppp, 1);
    EXPECT_EQ(t->gateway_given, 1);
    EXPECT_EQ(*t->gateway, "10.0.0.1");
    ASSERT_EQ(t->extra_bind_hosts.size(), 2u);
    EXPECT_EQ(t->extra_bind_hosts[1].name, "b");
    EXPECT_EQ(t->zerocopy, 1);
    EXPECT_EQ(t->json_output, 1);
    EXPECT_EQ(t->verbose, 1);
    EXPECT_EQ(t->debug, 1);
    EXPECT_EQ(t->get_server_output, 1);
    EXPECT_EQ(t->udp_counters_64bit, 1);
    EXPECT_EQ(t->forceflush, 1);
    EXPECT_EQ(t->duration, 20);
}

TEST(Options, ByteOrBlockCountEndsTheTimeLimit)
{
    test_record bytes;
    ASSERT_EQ(parse(bytes.t, {"-c", "host", "-n", "1M"}), 0);
    EXPECT_EQ(bytes->settings->bytes, 1048576u);
    EXPECT_EQ(bytes->duration, 0);

    test_record blocks;
    ASSERT_EQ(parse(blocks.t, {"-c", "host", "-k", "100"}), 0);
    EXPECT_EQ(blocks->settings->blocks, 100u);
    EXPECT_EQ(blocks->duration, 0);
}

TEST(Options, EmptyFormatKeepsTheDefault)
{
    test_record t;
    ASSERT_EQ(parse(t.t, {"-s", "-f", ""}), 0);
    EXPECT_EQ(t->settings->format, 'a');
}

TEST(Options, LogFileBecomesTheOutput)
{
    temp_dir dir;
    const std::string log = dir.file("out.log");
    test_record t;
    ASSERT_EQ(parse(t.t, {"-s", "--logfile", log}), 0);
    ASSERT_NE(t->output, stdout);
    fputs("line\n", t->output);
    fflush(t->output);
    EXPECT_EQ(read_file(log), "line\n");
    fclose(t->output);
    t->output = stdout;
}

} // namespace
