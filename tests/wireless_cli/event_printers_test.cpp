// SPDX-License-Identifier: MIT
// The event printers on exact event data, through the dispatcher.
#include "capture.h"
#include "cli_events.h"
#include "fake_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct EventCase {
    std::string name;
    const char *event;
    Bytes data;
    std::string output;
};

void PrintTo(const EventCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string dispatch(const char *ifname, const char *event, const void *data, int len)
{
    StdoutCapture capture;
    EXPECT_EQ(cli_event_dispatch(ifname, event, data, len), 0);
    return capture.take();
}

Bytes with(size_t n, std::initializer_list<std::pair<size_t, Bytes>> fields)
{
    Bytes b(n, 0);
    for (const auto &[at, bytes] : fields)
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
}

Bytes text(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

const Bytes kMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

std::vector<EventCase> event_cases()
{
    return {
        {"skein_probe", "skein_probe",
         with(64, {{0, kMac}, {6, {0xC4}}, {7, {2}}, {8, text("MeshNet")}, {41, text("RX-100")},
                   {63, {3}}}),
         "event_skein_probe 00:1a:2b:3c:4d:5e node_type 2 rssi -60 model RX-100 essid MeshNet "
         "mesh_ver 3!\n"},
        {"skein_probe_rsp", "skein_probe_rsp", kMac,
         "event_skein_probe_rsp 00:1a:2b:3c:4d:5e!\n"},
        {"probe_request_both_flags", "probe_request", with(8, {{0, kMac}, {6, {200}}, {7, {3}}}),
         "event_probe ifname wlan1 00:1a:2b:3c:4d:5e rssi 200, blocked 1, ssid_null 1!\n"},
        {"probe_request_ssid_null_only", "probe_request", with(8, {{0, kMac}, {6, {50}}, {7, {2}}}),
         "event_probe ifname wlan1 00:1a:2b:3c:4d:5e rssi 50, blocked 0, ssid_null 1!\n"},
        {"sta_assoc_5g", "sta_assoc", with(79, {{0, kMac}, {11, {2}}, {16, {201}}}),
         "event_assoc ifname wlan1 00:1a:2b:3c:4d:5e rssi 201 band 5G!\n"},
        {"sta_assoc_band_unknown", "sta_assoc", with(79, {{0, kMac}, {11, {4}}, {16, {40}}}),
         "event_assoc ifname wlan1 00:1a:2b:3c:4d:5e rssi 40 band Unknown!\n"},
        {"sta_assoc_2g", "sta_assoc", with(79, {{0, kMac}, {11, {1}}, {16, {40}}}),
         "event_assoc ifname wlan1 00:1a:2b:3c:4d:5e rssi 40 band 2G!\n"},
        {"sta_assoc_6g", "sta_assoc", with(79, {{0, kMac}, {11, {3}}, {16, {40}}}),
         "event_assoc ifname wlan1 00:1a:2b:3c:4d:5e rssi 40 band 6G!\n"},
        {"sta_disassoc", "sta_disassoc", kMac,
         "event_disassoc ifname wlan1 00:1a:2b:3c:4d:5e!\n"},
        {"btm_resp", "btm_resp", with(10, {{0, kMac}, {6, {9, 1, 0xEE, 15}}}),
         "event_btmresp ifname wlan1 00:1a:2b:3c:4d:5e dialog_token 9 status 1 "
         "termination_delay 15!\n"},
        {"btm_query_reason_513", "btm_query", with(9, {{0, kMac}, {6, {4, 0x01, 0x02}}}),
         "event_btmquery ifname wlan1 00:1a:2b:3c:4d:5e dialog_token 4 reason 513!\n"},
        {"neighbor_req", "neighbor_req", with(20, {{0, kMac}, {6, {5, 0xEE}}, {8, text("Home")}}),
         "event_nb_req ifname wlan1 00:1a:2b:3c:4d:5e dialog_token 5 ssid Home!\n"},
        {"rrm_bcnrpt", "rrm_bcnrpt", with(8, {{0, {11}}, {1, kMac}, {7, {3}}}),
         "event_rrm_bcnrpt ifname wlan1 00:1a:2b:3c:4d:5e dialog_token 11 num_rpt 3!\n"},
        {"stabh_assoc", "stabh_assoc", {0xFE, 0xFF, 0xFF, 0xFF},
         "event_stabh_linkup ifname wlan1 data -2!\n"},
        {"chan_change", "chan_change", {0xEE, 149, 0x71, 0x16},
         "event_chan_changed ifname wlan1 chan 149 freq 5745!\n"},
        // Short data prints nothing rather than invented zeros.
        {"btm_query_short", "btm_query", {0x00, 0x1A, 0x2B}, ""},
        {"chan_change_empty", "chan_change", {}, ""},
        {"chan_change_channel_only", "chan_change", {0xEE, 149}, ""},
        {"neighbor_req_without_ssid", "neighbor_req", with(7, {{0, kMac}, {6, {5}}}),
         "event_nb_req ifname wlan1 00:1a:2b:3c:4d:5e dialog_token 5 ssid !\n"},
        {"unknown_event", "sta_roam", kMac, ""},
        {"name_differs_in_case", "STA_ASSOC", with(79, {{0, kMac}}), ""},
    };
}

class EventTest : public testing::TestWithParam<EventCase> {};

TEST_P(EventTest, PrintsLine)
{
    const EventCase &c = GetParam();
    EXPECT_EQ(dispatch("wlan1", c.event, c.data.data(), int(c.data.size())), c.output);
}

INSTANTIATE_TEST_SUITE_P(Cli, EventTest, testing::ValuesIn(event_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(EventDispatch, NothingWithoutDataOrName)
{
    for (const char *event : {"skein_probe", "skein_probe_rsp", "probe_request", "sta_assoc",
                              "sta_disassoc", "btm_resp", "btm_query", "neighbor_req",
                              "rrm_bcnrpt", "stabh_assoc", "chan_change"})
        EXPECT_EQ(dispatch("wlan0", event, nullptr, 0), "") << event;
    Bytes data = kMac;
    EXPECT_EQ(dispatch("wlan0", nullptr, data.data(), int(data.size())), "");
}

// Texts that run to the end of the data stop there, whatever follows it
// in memory.
TEST(EventDispatch, UnterminatedTextsEndWithTheData)
{
    Bytes nb = with(64, {{0, kMac}, {6, {5}}});
    std::memset(nb.data() + 8, 'S', nb.size() - 8);
    EXPECT_EQ(dispatch("wlan0", "neighbor_req", nb.data(), 12),
              "event_nb_req ifname wlan0 00:1a:2b:3c:4d:5e dialog_token 5 ssid SSSS!\n");

    Bytes probe(128, 'A');
    std::copy(kMac.begin(), kMac.end(), probe.begin());
    probe[6] = 0x10;
    probe[7] = 1;
    EXPECT_EQ(dispatch("wlan0", "skein_probe", probe.data(), 64),
              "event_skein_probe 00:1a:2b:3c:4d:5e node_type 1 rssi 16 model " +
                  std::string(23, 'A') + " essid " + std::string(56, 'A') + " mesh_ver 65!\n");
}

// Every printer needs the fixed fields of its line: one byte less and it
// prints nothing (the pointer stays valid, as an empty attribute's does).
TEST(EventDispatch, TruncatedDataPrintsNothing)
{
    const std::pair<const char *, size_t> layouts[] = {
        {"skein_probe", 64}, {"skein_probe_rsp", 6}, {"probe_request", 8}, {"sta_assoc", 17},
        {"sta_disassoc", 6}, {"btm_resp", 10},       {"btm_query", 9},     {"neighbor_req", 7},
        {"rrm_bcnrpt", 8},   {"stabh_assoc", 4},     {"chan_change", 4},
    };
    Bytes data(128, 0x31);
    for (const auto &[event, size] : layouts) {
        EXPECT_NE(dispatch("wlan0", event, data.data(), int(size)), "") << event;
        for (size_t n : {size_t(0), size / 2, size - 1})
            EXPECT_EQ(dispatch("wlan0", event, data.data(), int(n)), "") << event << " " << n;
    }
}

TEST(EventTable, ElevenEventsInOrder)
{
    const char *const names[] = {"skein_probe", "skein_probe_rsp", "probe_request", "sta_assoc",
                                 "sta_disassoc", "btm_resp", "btm_query", "neighbor_req",
                                 "rrm_bcnrpt", "stabh_assoc", "chan_change"};
    size_t i = 0;
    for (const cli_event *e = cli_events; e->name; e++, i++) {
        ASSERT_LT(i, std::size(names));
        EXPECT_STREQ(e->name, names[i]);
        EXPECT_NE(e->printer, nullptr);
    }
    EXPECT_EQ(i, std::size(names));
}

} // namespace
