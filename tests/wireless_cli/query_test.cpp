// SPDX-License-Identifier: MIT
// Station and AP queries: exact output, status and calls.
#include "cli_test.h"

#include <string>

namespace {

FakeCall call(int slot, Bytes in = {}, std::vector<int64_t> args = {})
{
    return {slot, "wlan0", std::move(in), std::move(args)};
}

FakeDriver ok_value(uint32_t v)
{
    FakeDriver d;
    d.value = v;
    return d;
}

FakeDriver ok_out(Bytes out, std::optional<int> len = std::nullopt)
{
    FakeDriver d;
    d.out = std::move(out);
    d.out_len = len;
    return d;
}

FakeDriver failing()
{
    FakeDriver d;
    d.result = -1;
    d.value = 99;  // must not show
    d.out = Bytes(2048, 0x41);
    return d;
}

struct Scalar {
    const char *cmd;
    int slot;
    const char *failure;
};

const Scalar kScalars[] = {
    {"g_freq", 2, "getFreq failed"},
    {"g_signal", 3, "getSignalLevel failed"},
    {"g_channel", 4, "getChannel failed"},
    {"get_acs_state", 5, "cli: getAcsState failed!"},
    {"get_cac_state", 6, "cli: getCacState failed!"},
    {"g_stanum", 10, "getStaNum failed"},
    {"g_dfs_rdmode", 56, "getDfsRDMode failed"},
    {"g_dfs_cactime", 57, "getDfsCACTime failed"},
    {"g_txstream", 58, "getTXStream failed"},
};

// One station: every field set, so each column shows its own source.
Bytes station(uint8_t last)
{
    Bytes s = zeros(79);
    put(s, 0, {0x00, 0x11, 0x22, 0x33, 0x44, last});
    put(s, 6, {1, 1, 0, 0});          // BTM, RRM, MU-MIMO, static SMPS
    put(s, 11, {2});                  // band
    put_le(s, 12, 3600, 4);           // link time
    put(s, 16, {40, 2, 2, 4, 9, 20}); // rssi, width, streams, phy, mcs, power
    put_le(s, 22, 12, 2);             // idle
    put(s, 25, {0x02, 0x11, 0x22, 0x33, 0x44, last});
    put_le(s, 35, 866, 2);
    put_le(s, 37, 433, 2);
    put_le(s, 39, 1000, 4);
    put_le(s, 43, 2000, 4);
    put_le(s, 63, 123456789012ull, 8);
    put_le(s, 71, 98765, 8);
    return s;
}

const char *const kStalistHeader =
    "ADDR              LINKTIME RSSI TXRATE RXRATE IDLE     BW NSS PHYMODE MAXTXPWR BTM RRM SMPS "
    "    TXPKGS     RXPKGS      TXBYTES   RXBYTESMLD\n";

std::string station_row(const char *last)
{
    return std::string("00:11:22:33:44:") + last +
           "     3600  -55    866    433   12  80MHz   2     vht       20   1   1    0       1000 "
           "      2000 123456789012        98765 02:11:22:33:44:" + last + "\n";
}

Bytes stations(int n)
{
    Bytes all;
    for (int i = 0; i < n; i++) {
        Bytes s = station(uint8_t(0x55 + i));
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// Extremes: unsigned columns at their limits, unknown width and PHY codes.
Bytes odd_station()
{
    Bytes s = zeros(79);
    put(s, 0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02});
    put(s, 6, {1, 0, 0, 1});
    put_le(s, 12, 100000, 4);
    put(s, 16, {200, 3, 4, 6, 0, 255});
    put_le(s, 22, 65535, 2);
    put(s, 25, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put_le(s, 35, 65535, 2);
    put_le(s, 37, 1, 2);
    put_le(s, 39, 4294967295u, 4);
    put_le(s, 43, 1, 4);
    put_le(s, 63, 1ull << 40, 8);
    put_le(s, 71, 5, 8);
    return s;
}

Bytes frame(size_t n)
{
    Bytes f(n);
    for (size_t i = 0; i < n; i++)
        f[i] = uint8_t(i);
    return f;
}

std::string frame_text(size_t from, size_t to)
{
    std::string s;
    char t[4];
    for (size_t i = from; i < to; i++) {
        std::snprintf(t, sizeof t, "%02X ", unsigned(uint8_t(i)));
        s += t;
    }
    return s;
}

Bytes acs(int32_t count, int entries)
{
    Bytes r = zeros(314);
    put_le(r, 0, uint32_t(count), 4);
    put(r, 4, {36});
    put_le(r, 5, 80, 4);
    put(r, 9, {149});
    put_le(r, 10, uint32_t(-5), 4);
    for (int i = 0; i < entries; i++) {
        put(r, 14 + 5 * i, {uint8_t(36 + 4 * i)});
        put_le(r, 15 + 5 * i, uint32_t(10 * i - 10), 4);
    }
    return r;
}

std::vector<CliCase> query_cases()
{
    std::vector<CliCase> v;
    for (const Scalar &s : kScalars) {
        v.push_back({std::string(s.cmd) + "_ok", {"wlan0", s.cmd}, ok_value(2412), "2412\n", 0,
                     {call(s.slot)}});
        v.push_back({std::string(s.cmd) + "_fails", {"wlan0", s.cmd}, failing(),
                     std::string(s.failure) + "\n", -1, {call(s.slot)}});
    }

    v.push_back({"g_bssid_ok", {"wlan0", "g_bssid"}, ok_out({0x0a, 0xbc, 0xde, 0xf0, 0x12, 0x34}),
                 "0A:BC:DE:F0:12:34\n", 0, {call(0)}});
    v.push_back({"g_bssid_fails", {"wlan0", "g_bssid"}, failing(), "getBSSID failed\n", -1,
                 {call(0)}});

    v.push_back({"g_essid_ok", {"wlan0", "g_essid"}, ok_out({'H', 'o', 'm', 'e'}, 99), "Home\n", 0,
                 {call(1)}});
    v.push_back({"g_essid_32_unterminated", {"wlan0", "g_essid"}, ok_out(Bytes(40, 'x')),
                 std::string(32, 'x') + "\n", 0, {call(1)}});
    v.push_back({"g_essid_fails", {"wlan0", "g_essid"}, failing(), "getESSID failed\n", -1,
                 {call(1)}});
    v.push_back({"g_phymode_ok", {"wlan0", "g_phymode"}, ok_out({'1', '1', 'a', 'x', 0, 'z'}),
                 "11ax\n", 0, {call(59)}});
    v.push_back({"g_phymode_fails", {"wlan0", "g_phymode"}, failing(), "getPhyMode failed\n", -1,
                 {call(59)}});

    v.push_back({"stalist_empty", {"wlan0", "stalist"}, ok_out({}), "ifname:wlan0, staNum: 0\n", 0,
                 {call(8)}});
    v.push_back({"stalist_three", {"wlan0", "stalist"}, ok_out(stations(3)),
                 "ifname:wlan0, staNum: 3\n" + std::string(kStalistHeader) + station_row("55") +
                     station_row("56") + station_row("57"),
                 0, {call(8)}});
    v.push_back({"stalist_extremes", {"wlan0", "stalist"}, ok_out(odd_station()),
                 "ifname:wlan0, staNum: 1\n" + std::string(kStalistHeader) +
                     "AA:BB:CC:DD:EE:02   100000  105  65535      1 65535 160MHz   4     eht      "
                     "255   1   0    1 4294967295          1 1099511627776            5 "
                     "FF:FF:FF:FF:FF:FF\n",
                 0, {call(8)}});
    v.push_back({"stalist_partial_record_ignored", {"wlan0", "stalist"}, ok_out(stations(1), 100),
                 "ifname:wlan0, staNum: 1\n" + std::string(kStalistHeader) + station_row("55"), 0,
                 {call(8)}});
    v.push_back({"stalist_short", {"wlan0", "stalist"}, ok_out(stations(1), 78),
                 "ifname:wlan0, staNum: 0\n", 0, {call(8)}});
    v.push_back({"stalist_negative_length", {"wlan0", "stalist"}, ok_out({}, -1),
                 "ifname:wlan0, staNum: 0\ndump_stalist stainfo null\n", 0, {call(8)}});
    v.push_back({"stalist_fails", {"wlan0", "stalist"}, failing(), "stalist: failed\n", -1,
                 {call(8)}});

    v.push_back({"g_staentry_ok", {"wlan0", "g_staentry", "00-11-22-33-44-55"}, ok_out(station(0x55)),
                 "mac:00:11:22:33:44:55\nbandCap:2\nrssi:-55\nidle:12\nlinktime:3600\n"
                 "maxChWidth:80MHz\nnumStreams:2\nphyMode:vht\nmaxMCS:9\nmaxTxPower:20\n"
                 "isBTMSupported:1\nisRRMSupported:1\nisMUMIMOSupported:0\nisStaticSMPS:0\n"
                 "lastTxRate:866\nlastRxRate:433\npacketsSent:1000\npacketsReceived:2000\n"
                 "txBytes:123456789012\nrxBytes:98765\n",
                 0, {call(9, kStaMac)}});
    v.push_back({"g_staentry_bad_mac", {"wlan0", "g_staentry", "00:11:22:33:44"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"g_staentry_no_mac", {"wlan0", "g_staentry"}, {}, "cli: input macstr invalid.\n",
                 -1, {}});
    v.push_back({"g_staentry_fails", {"wlan0", "g_staentry", kStaMacText}, failing(),
                 "cli: getStaEntry failed!\n", -1, {call(9, kStaMac)}});

    v.push_back({"sta_associated_yes", {"wlan0", "sta_associated", "001122334455"}, ok_value(1),
                 "1\n", 0, {call(7, kStaMac)}});
    v.push_back({"sta_associated_no_mac", {"wlan0", "sta_associated"}, {},
                 "handle_get_sta_associated failed, args invalid!\n", -1, {}});
    v.push_back({"sta_associated_bad_mac", {"wlan0", "sta_associated", "zz:11:22:33:44:55"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"sta_associated_fails", {"wlan0", "sta_associated", kStaMacText}, failing(),
                 "cli: staAssociated failed.\n", -1, {call(7, kStaMac)}});

    v.push_back({"g_iface_rate_ok", {"wlan0", "g_iface_rate"}, ok_out({3, 4, 5, 11, 23}),
                 "ifname:wlan0\nmax_bw:160MHz\nnss:4\nphymode:he\nmax_mcs:11\nmax_txpwr:23\n", 0,
                 {call(11)}});
    v.push_back({"g_iface_rate_unknown_codes", {"wlan0", "g_iface_rate"}, ok_out({7, 1, 2, 0, 0}),
                 "ifname:wlan0\nmax_bw:20MHz\nnss:1\nphymode:basic\nmax_mcs:0\nmax_txpwr:0\n", 0,
                 {call(11)}});
    v.push_back({"g_iface_rate_fails", {"wlan0", "g_iface_rate"}, failing(),
                 "cli: get wlan0 ifaceRate failed!\n", -1, {call(11)}});

    v.push_back({"g_apmetrics_ok", {"wlan0", "g_apmetrics"},
                 ok_out({0x02, 0x00, 0x00, 0xab, 0xcd, 0xef, 57, 1, 2}),
                 "ifname:wlan0, metrics:\n\t bssid: 02:00:00:AB:CD:EF\n\t chan_util: 57\n", 0,
                 {call(23, {}, {19})}});
    v.push_back({"g_apmetrics_fails", {"wlan0", "g_apmetrics"}, failing(),
                 "cli: getApMetrics failed.\n", -1, {call(23, {}, {19})}});

    v.push_back({"g_assoc_reqframe_100_bytes", {"wlan0", "g_assoc_reqframe", kStaMacText},
                 ok_out(frame(100)),
                 "assoc req frame:\n" + frame_text(0, 64) + "\n" + frame_text(64, 100) + "\n", 0,
                 {call(24, kStaMac, {1024})}});
    v.push_back({"g_assoc_reqframe_128_bytes", {"wlan0", "g_assoc_reqframe", kStaMacText},
                 ok_out(frame(128)),
                 "assoc req frame:\n" + frame_text(0, 64) + "\n" + frame_text(64, 128) + "\n", 0,
                 {call(24, kStaMac, {1024})}});
    v.push_back({"g_assoc_reqframe_empty", {"wlan0", "g_assoc_reqframe", kStaMacText},
                 ok_out({}), "assoc req frame:\n\n", 0, {call(24, kStaMac, {1024})}});
    v.push_back({"g_assoc_reqframe_no_mac", {"wlan0", "g_assoc_reqframe"}, {},
                 "handle_get_assoc_reqframe failed, args invalid!\n", -1, {}});
    v.push_back({"g_assoc_reqframe_bad_mac", {"wlan0", "g_assoc_reqframe", "00:11:22:33:44:5"}, {},
                 "cli: input sta_mac invalid.\n", -1, {}});
    v.push_back({"g_assoc_reqframe_fails", {"wlan0", "g_assoc_reqframe", kStaMacText}, failing(),
                 "cli: getAssocReqFrame failed!\n", -1, {call(24, kStaMac, {1024})}});

    v.push_back({"acsscan_result_two", {"wlan0", "acsscan_result"}, ok_out(acs(2, 2)),
                 "Channel 36 : Score = -10\nChannel 40 : Score = 0\n"
                 "Current Channel 36 : Score = 80\nSelect Channel 149 : Score = -5\n",
                 0, {call(64)}});
    v.push_back({"acsscan_result_count_0", {"wlan0", "acsscan_result"}, ok_out(acs(0, 3)), "", 0,
                 {call(64)}});
    v.push_back({"acsscan_result_count_negative", {"wlan0", "acsscan_result"},
                 ok_out(acs(-3, 3)), "", 0, {call(64)}});
    v.push_back({"acsscan_result_fails", {"wlan0", "acsscan_result"}, failing(),
                 "get acs scan result failed\n", -1, {call(64)}});

    v.push_back({"g_monitor_dfs_time_ok", {"wlan0", "g_monitor_dfs_time", "258", "52"},
                 ok_value(60000), "60000\n", 0, {call(65, {}, {2, 52})}});
    v.push_back({"g_monitor_dfs_time_no_channel", {"wlan0", "g_monitor_dfs_time", "2"}, {},
                 "handle_get_monitor_dfs_time failed, args invalid!\n", -1, {}});
    v.push_back({"g_monitor_dfs_time_fails", {"wlan0", "g_monitor_dfs_time", "0", "100"},
                 failing(), "getMonitorCacTime failed\n", -1, {call(65, {}, {0, 100})}});
    v.push_back({"g_monitor_dfs_time_bad_bw", {"wlan0", "g_monitor_dfs_time", "x", "100"}, {},
                 "handle_get_monitor_dfs_time failed, args invalid!\n", -1, {}});
    v.push_back({"g_monitor_dfs_time_bad_channel", {"wlan0", "g_monitor_dfs_time", "2", "-52"},
                 {}, "handle_get_monitor_dfs_time failed, args invalid!\n", -1, {}});
    return v;
}

class QueryTest : public testing::TestWithParam<CliCase> {};

TEST_P(QueryTest, Golden)
{
    expect_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, QueryTest, testing::ValuesIn(query_cases()),
                         [](const auto &info) { return info.param.name; });

// ---- g_apcapa ----

Bytes capa(uint8_t valid)
{
    Bytes c = zeros(323);
    put(c, 0, {32, 8, 2, 16});
    put(c, 4, {2, 3, 1, 0, 1});
    put(c, 9, {0xfa, 0xff, 0xfe, 0xff});
    put(c, 13, {4, 5, 1, 1, 1, 0, 1, 0});
    put(c, 21, {3, 0xaa, 0xbb, 0xcc, 0xdd});
    put(c, 34, {6, 7, 0, 1, 1, 1, 0, 1, 0xee, 1, 1, 2});
    put(c, 46, {2});
    put(c, 47, {81, 3, 1, 6, 11, 99});
    put(c, 62, {128, 0});
    put(c, 287, {2, 81, 20, 128, 23});
    put_le(c, 320, 300, 2);
    put(c, 322, {valid});
    return c;
}

const char *const kCapaSections =
    "misc_cap:\n"
    "\t max_num_of_cli=32\n\t max_num_of_bss=8\n\t num_of_bss=2\n\t max_num_of_block_cli=16\n"
    "ht_cap:\n"
    "\t tx_stream=2\n\t rx_stream=3\n\t sgi_20=1\n\t sgi_40=0\n\t ht_40=1\n"
    "vht_cap:\n"
    "\t sup_tx_mcs=[250][255]\n\t sup_rx_mcs=[254][255]\n\t tx_stream=4\n\t rx_stream=5\n"
    "\t sgi_80=1\n\t sgi_160=1\n\t vht_160=1\n\t vht_8080=0\n\t su_bf=1\n\t mu_bf=0\n"
    "he_cap:\n"
    "\t he_mcs_len=3\n\t he_mcs=[170][187][204]\n\t tx_stream=6\n\t rx_stream=7\n"
    "\t he_8080=0\n\t he_160=1\n\t su_bf_cap=1\n\t mu_bf_cap=1\n\t ul_mu_mimo_cap=0\n"
    "\t ul_mu_mimo_ofdma_cap=1\n\t ul_ofdma_cap=1\n\t dl_ofdma_cap=1\n\t gi=2\n"
    "op_class:\n"
    "\t num_of_op_class=2\n\t opClassInfo:\n"
    "\t\t info[0].op_class=81\n\t\t info[0].num_of_ch=3\n\t\t info[0].ch_list=[1][6][11]\n"
    "\t\t info[1].op_class=128\n\t\t info[1].num_of_ch=0\n\t\t info[1].ch_list=\n"
    "tx_pwr:\n"
    "\t num_of_op_class=2\n\t tx_pwr_limit=\n"
    "\t\t limit[0].op_class=81\n\t\t limit[0].max_pwr=20\n"
    "\t\t limit[1].op_class=128\n\t\t limit[1].max_pwr=23\n"
    "\t tx_pwr=300\n";

TEST(ApCapa, SectionsWhenValid)
{
    CliCase c{"", {"wlan0", "g_apcapa"}, ok_out(capa(0x03)),
              std::string("getApCapa success[03]: \n") + kCapaSections, 0,
              {call(22, {}, {323})}};
    expect_case(c);
}

TEST(ApCapa, OnlySuccessLineWhenNotValid)
{
    expect_case({"", {"wlan0", "g_apcapa"}, ok_out(capa(0x02)), "getApCapa success[02]: \n", 0,
                 {call(22, {}, {323})}});
    expect_case({"", {"wlan0", "g_apcapa"}, ok_out({}), "getApCapa success[00]: \n", 0,
                 {call(22, {}, {323})}});
}

TEST(ApCapa, FailsSilently)
{
    expect_case({"", {"wlan0", "g_apcapa"}, failing(), "", -1, {call(22, {}, {323})}});
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// Counts beyond the record's arrays are cut to them: the listing stays
// inside the 323 bytes and agrees with the counts it prints.
TEST(ApCapa, CountsClippedToRecord)
{
    Bytes c = zeros(323);
    put(c, 21, {200});
    put(c, 46, {255});
    for (int i = 0; i < 16; i++)
        put(c, 47 + 15 * i + 1, {uint8_t(14 + i)});
    put(c, 287, {17});
    put(c, 322, {1});
    fake() = ok_out(c);
    CliRun run = run_cli({"wlan0", "g_apcapa"});
    ASSERT_EQ(run.status, 0);
    const std::string &out = run.output;
    EXPECT_NE(out.find("\t he_mcs_len=12\n\t he_mcs=[0][0][0][0][0][0][0][0][0][0][0][0]\n"),
              std::string::npos);
    EXPECT_NE(out.find("\t num_of_op_class=16\n\t opClassInfo:\n"), std::string::npos);
    EXPECT_EQ(count(out, ".num_of_ch=13\n"), 16u);
    EXPECT_EQ(count(out, ".ch_list=[0][0][0][0][0][0][0][0][0][0][0][0][0]\n"), 16u);
    EXPECT_NE(out.find("\t num_of_op_class=16\n\t tx_pwr_limit=\n"), std::string::npos);
    EXPECT_EQ(count(out, ".max_pwr="), 16u);
    EXPECT_EQ(count(out, "info[15].op_class"), 1u);
    EXPECT_EQ(count(out, "info[16]"), 0u);
}

TEST(AcsScanResult, CountClippedToSixtyEntries)
{
    fake() = ok_out(acs(1000, 60));
    CliRun run = run_cli({"wlan0", "acsscan_result"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count(run.output, "\nChannel ") + 1, 60u);
    EXPECT_NE(run.output.find("Channel 16 : Score = 580\nCurrent Channel 36"), std::string::npos);
}

TEST(AssocReqFrame, LengthBeyondBufferIsCut)
{
    fake() = ok_out(frame(1024), 5000);
    CliRun run = run_cli({"wlan0", "g_assoc_reqframe", kStaMacText});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count(run.output, " "), 2u + 1024u);  // two in the heading
    EXPECT_EQ(count(run.output, "\n"), 1u + 16u);
}

TEST(Stalist, LengthBeyondBufferIsCut)
{
    Bytes many;
    for (int i = 0; i < 129; i++) {
        Bytes s = station(uint8_t(i));
        many.insert(many.end(), s.begin(), s.end());
    }
    fake() = ok_out(many, 1 << 20);
    CliRun run = run_cli({"wlan0", "stalist"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("ifname:wlan0, staNum: 129\n", 0), 0u);
    EXPECT_EQ(count(run.output, "\n"), 1u + 1u + 129u);
}

} // namespace
