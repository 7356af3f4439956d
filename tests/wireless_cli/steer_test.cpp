// SPDX-License-Identifier: MIT
// Client-steering actions: the exact bytes handed to the library.
#include "cli_test.h"

#include <string>

namespace {

FakeCall call(int slot, Bytes in = {}, std::vector<int64_t> args = {})
{
    return {slot, "wlan0", std::move(in), std::move(args)};
}

FakeDriver answering(int result)
{
    FakeDriver d;
    d.result = result;
    return d;
}

const Bytes kBssid{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
const char *const kBssidText = "02:aa:bb:cc:dd:ee";

Bytes bcn_common()
{
    Bytes r = zeros(141);
    put(r, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put(r, 14, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put(r, 20, {0x01});
    put(r, 61, {0x01});
    return r;
}

Bytes bcn_single(uint8_t channel)
{
    Bytes r = bcn_common();
    put(r, 9, {channel});
    return r;
}

Bytes bcn_list(const std::vector<uint8_t> &channels)
{
    Bytes r = bcn_common();
    put(r, 9, {0xFF});
    put(r, 62, {0x05, 0x51, 0x73, 0x76, 0x79, 0x7D});
    put(r, 79, {uint8_t(channels.size())});
    for (size_t i = 0; i < channels.size(); i++)
        r.at(80 + i) = channels[i];
    return r;
}

Bytes neigh_entry(uint8_t channel, uint8_t phy, uint8_t op_class)
{
    Bytes e = zeros(19);
    put(e, 0, {channel, phy, op_class, 0x00, 0x11});
    put(e, 5, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    put(e, 11, {0x00, 0x01, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00});
    return e;
}

Bytes neigh_resp(uint8_t token, const Bytes &entry)
{
    Bytes r = zeros(27);
    put(r, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, token, 1});
    std::copy(entry.begin(), entry.end(), r.begin() + 8);
    return r;
}

Bytes btm_req(uint8_t token, const Bytes &entry)
{
    Bytes r = zeros(146);
    put(r, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, token, 0x03, 0x00, 0x00, 0xFF});
    put(r, 126, {1});
    std::copy(entry.begin(), entry.end(), r.begin() + 127);
    return r;
}

std::vector<std::string> bcn_args(int channels)
{
    std::vector<std::string> a{"wlan0", "send_bcn_measreq", kStaMacText};
    for (int i = 0; i < channels; i++)
        a.push_back(std::to_string(i + 1));
    return a;
}

std::vector<uint8_t> first_channels(int n)
{
    std::vector<uint8_t> c;
    for (int i = 0; i < n; i++)
        c.push_back(uint8_t(i + 1));
    return c;
}

std::vector<CliCase> steer_cases()
{
    std::vector<CliCase> v;
    v.push_back({"disassoc_ok", {"wlan0", "disassoc", kStaMacText}, {}, "DisassocSta: OK!\n", 0,
                 {call(12, kStaMac)}});
    v.push_back({"disassoc_no_mac", {"wlan0", "disassoc"}, {},
                 "handle_disassoc failed, args invalid!\n", -1, {}});
    v.push_back({"disassoc_bad_mac", {"wlan0", "disassoc", "00:11:22:33:44:gg"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"disassoc_fails", {"wlan0", "disassoc", kStaMacText}, answering(-1),
                 "cli: DisassocSta failed!\n", -1, {call(12, kStaMac)}});

    v.push_back({"send_qosnull_default_count", {"wlan0", "send_qosnull", kStaMacText}, {},
                 "SendQosNullData: Success\n", 0, {call(14, kStaMac, {2})}});
    v.push_back({"send_qosnull_count", {"wlan0", "send_qosnull", kStaMacText, "5"}, {},
                 "SendQosNullData: Success\n", 0, {call(14, kStaMac, {5})}});
    v.push_back({"send_qosnull_count_low_byte", {"wlan0", "send_qosnull", kStaMacText, "300"}, {},
                 "SendQosNullData: Success\n", 0, {call(14, kStaMac, {44})}});
    v.push_back({"send_qosnull_bad_count", {"wlan0", "send_qosnull", kStaMacText, "five"}, {},
                 "handle_send_qosnull failed, args invalid!\n", -1, {}});
    v.push_back({"send_qosnull_no_mac", {"wlan0", "send_qosnull"}, {},
                 "handle_send_qosnull failed, args invalid!\n", -1, {}});
    v.push_back({"send_qosnull_bad_mac", {"wlan0", "send_qosnull", "0:11:22:33:44:55"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"send_qosnull_fails", {"wlan0", "send_qosnull", kStaMacText}, answering(-1),
                 "cli: SendQosNullData failed.\n", -1, {call(14, kStaMac, {2})}});

    v.push_back({"bcn_measreq_single_channel", {"wlan0", "send_bcn_measreq", kStaMacText, "36"},
                 {}, "cli: SendBcnMeasReq success.\n", 0, {call(13, bcn_single(36))}});
    v.push_back({"bcn_measreq_channel_list",
                 {"wlan0", "send_bcn_measreq", kStaMacText, "36", "40"}, {},
                 "cli: SendBcnMeasReq success.\n", 0, {call(13, bcn_list({36, 40}))}});
    v.push_back({"bcn_measreq_61_channels", bcn_args(61), {}, "cli: SendBcnMeasReq success.\n", 0,
                 {call(13, bcn_list(first_channels(61)))}});
    v.push_back({"bcn_measreq_62_channels_refused", bcn_args(62), {},
                 "handle_send_bcn_measreq failed, args invalid!\n", -1, {}});
    v.push_back({"bcn_measreq_no_channel", {"wlan0", "send_bcn_measreq", kStaMacText}, {},
                 "handle_send_bcn_measreq failed, args invalid!\n", -1, {}});
    v.push_back({"bcn_measreq_bad_mac", {"wlan0", "send_bcn_measreq", "nope", "36"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"bcn_measreq_positive_result", {"wlan0", "send_bcn_measreq", kStaMacText, "1"},
                 answering(1), "cli: SendBcnMeasReq success.\n", 0, {call(13, bcn_single(1))}});
    v.push_back({"bcn_measreq_fails", {"wlan0", "send_bcn_measreq", kStaMacText, "1"},
                 answering(-1), "cli: SendBcnMeasReq failed.\n", -1, {call(13, bcn_single(1))}});

    v.push_back({"nb_resp_ok",
                 {"wlan0", "send_nb_resp", kStaMacText, kBssidText, "7", "36", "9", "115"}, {},
                 "cli: SendNeighResponse: Success\n", 0,
                 {call(15, neigh_resp(7, neigh_entry(36, 9, 115)), {27})}});
    v.push_back({"nb_resp_bad_regclass",
                 {"wlan0", "send_nb_resp", kStaMacText, kBssidText, "7", "36", "9", "1l5"}, {},
                 "handle_send_neigh_resp failed, args invalid!\n", -1, {}});
    v.push_back({"bcn_measreq_bad_channel",
                 {"wlan0", "send_bcn_measreq", kStaMacText, "36", "forty"}, {},
                 "handle_send_bcn_measreq failed, args invalid!\n", -1, {}});
    v.push_back({"nb_resp_token_low_byte",
                 {"wlan0", "send_nb_resp", kStaMacText, kBssidText, "300", "1", "2", "3"}, {},
                 "cli: SendNeighResponse: Success\n", 0,
                 {call(15, neigh_resp(44, neigh_entry(1, 2, 3)), {27})}});
    v.push_back({"nb_resp_five_arguments",
                 {"wlan0", "send_nb_resp", kStaMacText, kBssidText, "7", "36", "9"}, {},
                 "handle_send_neigh_resp failed, args invalid!\n", -1, {}});
    v.push_back({"nb_resp_bad_sta",
                 {"wlan0", "send_nb_resp", "x", kBssidText, "7", "36", "9", "115"}, {},
                 "cli: input entry_mac invalid.\n", -1, {}});
    v.push_back({"nb_resp_bad_bssid",
                 {"wlan0", "send_nb_resp", kStaMacText, "02:aa", "7", "36", "9", "115"}, {},
                 "cli: input other_bssid invalid.\n", -1, {}});
    v.push_back({"nb_resp_fails",
                 {"wlan0", "send_nb_resp", kStaMacText, kBssidText, "7", "36", "9", "115"},
                 answering(-1), "cli: SendNeighResponse failed.\n", -1,
                 {call(15, neigh_resp(7, neigh_entry(36, 9, 115)), {27})}});

    v.push_back({"btm_req_ok",
                 {"wlan0", "send_btm_req", kStaMacText, kBssidText, "300", "149", "9", "125"}, {},
                 "cli: SendBtmRequest: Success\n", 0,
                 {call(16, btm_req(44, neigh_entry(149, 9, 125)), {146})}});
    v.push_back({"btm_req_bad_target",
                 {"wlan0", "send_btm_req", kStaMacText, "02:aa:bb:cc:dd:eZ", "1", "2", "3", "4"},
                 {}, "cli: input other_bssid invalid.\n", -1, {}});
    v.push_back({"btm_req_bad_token",
                 {"wlan0", "send_btm_req", kStaMacText, kBssidText, "-3", "149", "9", "125"}, {},
                 "handle_send_btm_req failed, args invalid!\n", -1, {}});
    v.push_back({"btm_req_overflowing_channel",
                 {"wlan0", "send_btm_req", kStaMacText, kBssidText, "3", "4294967445", "9", "125"},
                 {}, "handle_send_btm_req failed, args invalid!\n", -1, {}});
    v.push_back({"btm_req_too_few", {"wlan0", "send_btm_req", kStaMacText}, {},
                 "handle_send_btm_req failed, args invalid!\n", -1, {}});
    v.push_back({"btm_req_fails",
                 {"wlan0", "send_btm_req", kStaMacText, kBssidText, "1", "2", "3", "4"},
                 answering(-1), "cli: SendBtmRequest failed.\n", -1,
                 {call(16, btm_req(1, neigh_entry(2, 3, 4)), {146})}});
    return v;
}

class SteerTest : public testing::TestWithParam<CliCase> {};

TEST_P(SteerTest, Golden)
{
    expect_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, SteerTest, testing::ValuesIn(steer_cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
