// SPDX-License-Identifier: MIT
// Shared parsers, code names, the command table, help and dispatch.
#include "capture.h"
#include "cli_cmds.h"
#include "cli_parse.h"
#include "cli_test.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Mac = std::array<uint8_t, 6>;

TEST(ParseMac, AcceptedForms)
{
    const Mac want{0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x34};
    for (const char *text : {"0a:bc:de:f0:12:34", "0A:BC:DE:F0:12:34", "0a-bc-de-f0-12-34",
                             "0abcdef01234", "0A:bc-DE:f012:34", "0a:bc:de:f0:12:34:56 trailing"}) {
        Mac mac{};
        EXPECT_EQ(cli_parse_mac(text, mac.data()), 0) << text;
        EXPECT_EQ(mac, want) << text;
    }
}

TEST(ParseMac, RejectedForms)
{
    for (const char *text : {"", "0a:bc:de:f0:12", "0a:bc:de:f0:12:3", "g0:bc:de:f0:12:34",
                             "0g:bc:de:f0:12:34", "0a:bc:de:f0:12:3z", "0a::bc:de:f0:12:34",
                             "0a:b:cd:ef:01:23", " 0a:bc:de:f0:12:34"}) {
        Mac mac{1, 2, 3, 4, 5, 6};
        EXPECT_EQ(cli_parse_mac(text, mac.data()), -1) << text;
        EXPECT_EQ(mac, (Mac{1, 2, 3, 4, 5, 6})) << "left alone on failure: " << text;
    }
    Mac mac{};
    EXPECT_EQ(cli_parse_mac(nullptr, mac.data()), -1);
}

TEST(ParseHex, Values)
{
    struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"0x00112233", 0x00112233}, {"00112233", 0x00112233}, {"0xABCdef", 0xabcdef},
        {"ab", 0xFFFFFFFF},         {"", 0xFFFFFFFF},         {"0xzz1", 1},
        {"0X12", 0x012},            {"1-2-3", 0x123},         {"0x123456789", 0x23456789},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli_parse_hex(c.text), c.value) << c.text;
    EXPECT_EQ(cli_parse_hex(nullptr), 0u);
}

TEST(ParseDec, LeadingNumber)
{
    struct {
        const char *text;
        int value;
    } cases[] = {
        {"300", 300}, {"-5", -5},  {"+7", 7},       {"12abc", 12},        {"abc", 0},
        {"", 0},      {" 42", 42}, {"4294967297", 1}, {"-2147483648", INT32_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli_parse_dec(c.text), c.value) << c.text;
}

TEST(CodeNames, WidthAndPhyMode)
{
    const char *bw[] = {"20MHz", "40MHz", "80MHz", "160MHz", "20MHz"};
    for (int code = 0; code < 5; code++)
        EXPECT_STREQ(cli_bw_name(code), bw[code]);
    EXPECT_STREQ(cli_bw_name(-1), "20MHz");
    const char *phy[] = {"basic", "basic", "basic", "ht", "vht", "he", "eht", "basic"};
    for (int code = 0; code < 8; code++)
        EXPECT_STREQ(cli_phymode_name(code), phy[code]);
    EXPECT_STREQ(cli_phymode_name(255), "basic");
}

TEST(CommandTable, SixtyTwoCommandsWithHandlers)
{
    size_t n = 0;
    for (const cli_cmd *c = cli_cmds; c->name; c++, n++) {
        EXPECT_NE(c->handler, nullptr) << c->name;
        EXPECT_NE(c->usage, nullptr) << c->name;
        EXPECT_EQ(cli_cmd_lookup(c->name), c) << "names are unique: " << c->name;
    }
    EXPECT_EQ(n, 62u);
    EXPECT_STREQ(cli_cmds[0].name, "mesh_event_enable");
    EXPECT_STREQ(cli_cmds[60].name, "acsscan_result");
    EXPECT_STREQ(cli_cmds[61].name, "g_monitor_dfs_time");
}

TEST(CommandTable, LookupIsExact)
{
    ASSERT_NE(cli_cmd_lookup("g_freq"), nullptr);
    EXPECT_STREQ(cli_cmd_lookup("g_freq")->usage, "<ifname> g_freq");
    EXPECT_EQ(cli_cmd_lookup("G_FREQ"), nullptr);
    EXPECT_EQ(cli_cmd_lookup("g_fre"), nullptr);
    EXPECT_EQ(cli_cmd_lookup(nullptr), nullptr);
}

std::string usage(const char *prog, const char *cmd)
{
    StdoutCapture capture;
    cli_usage(prog, cmd);
    return capture.take();
}

TEST(Usage, OneCommand)
{
    EXPECT_EQ(usage("/usr/bin/wlanif_cli", "g_freq"),
              "[cmd] g_freq: /usr/bin/wlanif_cli <ifname> g_freq\n");
    EXPECT_EQ(usage("wlanif_cli", "mesh_event"),
              "[cmd] mesh_event: wlanif_cli <ifname>, mesh_event <0|1> //0=disable, 1=enable\n");
}

TEST(Usage, FullListForUnknownOrNoCommand)
{
    std::string full = usage("cli", nullptr);
    EXPECT_EQ(usage("cli", "nosuch"), full);
    EXPECT_EQ(usage("cli", "G_FREQ"), full);
    EXPECT_EQ(full.rfind("Usage:\n[mesh_event_enable]: cli <ifname> mesh_event_enable 0|1\n"
                         "[g_mesh_bssid]: cli <ifname> g_mesh_bssid sta_mac\n", 0),
              0u);
    EXPECT_NE(full.find("\n[g_nimbo_mesh]: cli <ifname>, g_nimbo_mesh\n"), std::string::npos);
    std::string tail = "[acsscan_result]: cli <ifname> scan_result\n"
                       "[g_monitor_dfs_time]: cli <ifname> g_monitor_dfs_time <bw> <channel>\n";
    EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
    size_t lines = 0;
    for (char ch : full)
        lines += ch == '\n';
    EXPECT_EQ(lines, 63u);
}

TEST(RunCommand, UnknownCommandFailsWithHintToHelp)
{
    for (const char *cmd : {"G_FREQ", "nosuch", ""}) {
        fake() = {};
        CliRun run = run_cli({"wlan0", cmd});
        EXPECT_EQ(run.output, std::string("cli: cmd ") + cmd +
                                  " not supported!\ncli: run \"wlanif_cli help\" for the list of "
                                  "commands.\n");
        EXPECT_EQ(run.status, -1) << cmd;
        EXPECT_TRUE(fake().calls.empty());
    }
}

TEST(ParseUint, OnlyWholeNumbersInRange)
{
    struct Case {
        const char *text;
        uint32_t max;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", 10, true, 0},           {"7", 10, true, 7},          {"10", 10, true, 10},
        {"2147483647", INT32_MAX, true, INT32_MAX},                {"11", 10, false, 0},
        {"2147483648", INT32_MAX, false, 0},                       {"4294967297", INT32_MAX, false, 0},
        {"99999999999999999999", INT32_MAX, false, 0},             {"-1", INT32_MAX, false, 0},
        {"+1", INT32_MAX, false, 0},  {"abc", INT32_MAX, false, 0}, {"12abc", INT32_MAX, false, 0},
        {"", INT32_MAX, false, 0},    {" 1", INT32_MAX, false, 0},  {nullptr, INT32_MAX, false, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(cli_parse_uint(c.text, c.max, &v), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v, c.ok ? c.value : 12345u) << (c.text ? c.text : "(null)");
    }
}

TEST(ParseHexId, PrefixAndOneToEightDigits)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x00112233", true, 0x00112233}, {"00112233", true, 0x00112233}, {"0xABCdef", true, 0xabcdef},
        {"12", true, 0x12},               {"1", true, 1},                 {"0Xff", true, 0xff},
        {"0x", false, 0},                 {"", false, 0},                 {"-1", false, 0},
        {"0x123456789", false, 0},        {"0xzz1", false, 0},            {"0x12 ", false, 0},
        {nullptr, false, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(cli_parse_hex_id(c.text, &v), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v, c.ok ? c.value : 12345u) << (c.text ? c.text : "(null)");
    }
}

} // namespace
