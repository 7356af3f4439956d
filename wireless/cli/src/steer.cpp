// SPDX-License-Identifier: MIT
// Client-steering actions: the tool builds the frames' byte records from
// its arguments and the library hands them to the driver.
#include "cli_parse.h"
#include "handlers.h"

#include <cstdio>
#include <cstring>

namespace {

// Number arguments stored in one byte: the low 8 bits of a checked number.
bool arg_bytes(const char *const *texts, int n, uint8_t *out)
{
    for (int i = 0; i < n; i++) {
        uint32_t v = 0;
        if (!cli_parse_uint(texts[i], INT32_MAX, &v))
            return false;
        out[i] = uint8_t(v);
    }
    return true;
}

// Operating classes a channel-list request covers: 2.4 GHz and the 5 GHz bands.
constexpr uint8_t bcn_op_classes[5] = {81, 115, 118, 121, 125};

wlanif_bcn_meas_req make_bcn_meas_req(const uint8_t *sta, const uint8_t *channels, int n)
{
    wlanif_bcn_meas_req req{};
    std::memcpy(req.sta_mac, sta, sizeof req.sta_mac);
    std::memset(req.bssid, 0xFF, sizeof req.bssid);
    req.fixed20 = 0x01;
    req.fixed61 = 0x01;
    if (n == 1) {
        req.channel = channels[0];
        return req;
    }
    req.channel = 255;
    req.num_op_class = sizeof bcn_op_classes;
    std::memcpy(req.op_class, bcn_op_classes, sizeof bcn_op_classes);
    req.num_channels = uint8_t(n);
    std::memcpy(req.channels, channels, size_t(n));
    return req;
}

// nums: token, channum, phytype, regclass.
wlanif_neigh_entry make_neigh_entry(const uint8_t *bssid, const uint8_t *nums)
{
    wlanif_neigh_entry e{};
    e.channel = nums[1];
    e.phy_type = nums[2];
    e.op_class = nums[3];
    e.fixed3 = 0x00;
    e.fixed4 = 0x11;
    std::memcpy(e.bssid, bssid, sizeof e.bssid);
    e.fixed11 = 0x00;
    const uint8_t fixed12[4] = {0x01, 0x01, 0x01, 0x03};
    std::memcpy(e.fixed12, fixed12, sizeof fixed12);
    e.fixed16 = 0x01;
    return e;
}

// Parses the station and candidate addresses of a neighbour or transition
// frame (argv[3], argv[4]); answers false after the message.
bool parse_sta_and_bssid(const char *const *argv, uint8_t *sta, uint8_t *bssid)
{
    return arg_mac(argv[3], "entry_mac", sta) && arg_mac(argv[4], "other_bssid", bssid);
}

} // namespace

int handle_disassoc(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", mac))
        return -1;
    if (ops->netlinkSetDisassocSta(argv[1], mac) != 0) {
        std::puts("cli: DisassocSta failed!");
        return -1;
    }
    std::puts("DisassocSta: OK!");
    return 0;
}

int handle_send_qosnull(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", mac))
        return -1;
    uint8_t count = 2;
    if (argc == 5 && !arg_bytes(argv + 4, 1, &count))
        return cli_args_invalid(__func__);
    if (ops->netlinkSendQosNullData(argv[1], mac, count) != 0) {
        std::puts("cli: SendQosNullData failed.");
        return -1;
    }
    std::puts("SendQosNullData: Success");
    return 0;
}

int handle_send_bcn_measreq(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    // The record has room for WLANIF_BCN_CHAN_MAX channels; refuse more.
    int channels = argc - 4;
    if (argc < 5 || channels > WLANIF_BCN_CHAN_MAX)
        return cli_args_invalid(__func__);
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", mac))
        return -1;
    uint8_t chans[WLANIF_BCN_CHAN_MAX];
    if (!arg_bytes(argv + 4, channels, chans))
        return cli_args_invalid(__func__);
    wlanif_bcn_meas_req req = make_bcn_meas_req(mac, chans, channels);
    if (ops->netlinkSendBcnMeasReq(argv[1], &req) < 0) {
        std::puts("cli: SendBcnMeasReq failed.");
        return -1;
    }
    std::puts("cli: SendBcnMeasReq success.");
    return 0;
}

int handle_send_neigh_resp(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 9)
        return cli_args_invalid(__func__);
    uint8_t sta[WLANIF_MAC_LEN], bssid[WLANIF_MAC_LEN];
    if (!parse_sta_and_bssid(argv, sta, bssid))
        return -1;
    uint8_t nums[4];
    if (!arg_bytes(argv + 5, 4, nums))
        return cli_args_invalid(__func__);
    wlanif_neigh_resp resp{};
    std::memcpy(resp.sta_mac, sta, sizeof sta);
    resp.dialog_token = nums[0];
    resp.num_entries = 1;
    resp.entry = make_neigh_entry(bssid, nums);
    if (ops->netlinkSendNeighResponse(argv[1], &resp, sizeof resp) != 0) {
        std::puts("cli: SendNeighResponse failed.");
        return -1;
    }
    std::puts("cli: SendNeighResponse: Success");
    return 0;
}

int handle_send_btm_req(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 9)
        return cli_args_invalid(__func__);
    uint8_t sta[WLANIF_MAC_LEN], bssid[WLANIF_MAC_LEN];
    if (!parse_sta_and_bssid(argv, sta, bssid))
        return -1;
    uint8_t nums[4];
    if (!arg_bytes(argv + 5, 4, nums))
        return cli_args_invalid(__func__);
    wlanif_btm_req req{};
    std::memcpy(req.sta_mac, sta, sizeof sta);
    req.dialog_token = nums[0];
    req.req_mode = 0x03;
    req.disassoc_timer = 0;
    req.validity_interval = 0xFF;
    req.num_candidates = 1;
    req.candidate = make_neigh_entry(bssid, nums);
    if (ops->netlinkSendBtmRequest(argv[1], &req, sizeof req) != 0) {
        std::puts("cli: SendBtmRequest failed.");
        return -1;
    }
    std::puts("cli: SendBtmRequest: Success");
    return 0;
}
