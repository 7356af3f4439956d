// SPDX-License-Identifier: MIT
// Station and AP queries: one operation each, printed in fixed formats
// that scripts parse.
#include "cli_parse.h"
#include "handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

template <typename T>
int print_scalar(int (*op)(const char *, T *), const char *ifname, const char *failure)
{
    T value = 0;
    if (op(ifname, &value) != 0) {
        std::puts(failure);
        return -1;
    }
    std::printf("%d\n", static_cast<int>(value));
    return 0;
}

// A text of at most len bytes that need not be terminated.
void print_text(const char *text, size_t len)
{
    std::printf("%.*s\n", static_cast<int>(len), text);
}

void print_mac_upper(const char *fmt, const uint8_t *m)
{
    std::printf(fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
}

constexpr int sta_size = sizeof(wlanif_sta_info);

void dump_stalist(const char *ifname, const uint8_t *buf, int len)
{
    std::printf("ifname:%s, staNum: %d\n", ifname, len / sta_size);
    if (len < 0) {
        std::printf("%s stainfo null\n", __func__);
        return;
    }
    if (len < sta_size)
        return;
    std::printf("%-17.17s %8s %4s %6s %6s %4s %6s %3s %7s %8s %3s %3s %4s %10s %10s %12s %12s\n",
                "ADDR", "LINKTIME", "RSSI", "TXRATE", "RXRATE", "IDLE", "BW", "NSS", "PHYMODE",
                "MAXTXPWR", "BTM", "RRM", "SMPS", "TXPKGS", "RXPKGS", "TXBYTES", "RXBYTESMLD");
    for (int at = 0; at + sta_size <= len; at += sta_size) {
        wlanif_sta_info s;
        std::memcpy(&s, buf + at, sizeof s);
        const uint8_t *m = s.mac, *d = s.mld_mac;
        std::printf("%02X:%02X:%02X:%02X:%02X:%02X %8ld %4d %6d %6d %4d %6s %3d %7s %8d %3d %3d "
                    "%4d %10u %10u %12lld %12lld %02X:%02X:%02X:%02X:%02X:%02X\n",
                    m[0], m[1], m[2], m[3], m[4], m[5], static_cast<long>(s.linktime),
                    s.rssi - 95, s.lastTxRate, s.lastRxRate, s.idle, cli_bw_name(s.maxChWidth),
                    s.numStreams, cli_phymode_name(s.phyMode), s.maxTxPower, s.isBTMSupported,
                    s.isRRMSupported, s.isStaticSMPS, s.packetsSent, s.packetsReceived,
                    static_cast<long long>(s.txBytes), static_cast<long long>(s.rxBytes), d[0],
                    d[1], d[2], d[3], d[4], d[5]);
    }
}

void print_sta_entry(const wlanif_sta_info &s)
{
    print_mac_upper("mac:%02X:%02X:%02X:%02X:%02X:%02X\n", s.mac);
    std::printf("bandCap:%d\n", s.bandCap);
    std::printf("rssi:%d\n", s.rssi - 95);
    std::printf("idle:%d\n", s.idle);
    std::printf("linktime:%ld\n", static_cast<long>(s.linktime));
    std::printf("maxChWidth:%s\n", cli_bw_name(s.maxChWidth));
    std::printf("numStreams:%d\n", s.numStreams);
    std::printf("phyMode:%s\n", cli_phymode_name(s.phyMode));
    std::printf("maxMCS:%d\n", s.maxMCS);
    std::printf("maxTxPower:%d\n", s.maxTxPower);
    std::printf("isBTMSupported:%d\n", s.isBTMSupported);
    std::printf("isRRMSupported:%d\n", s.isRRMSupported);
    std::printf("isMUMIMOSupported:%d\n", s.isMUMIMOSupported);
    std::printf("isStaticSMPS:%d\n", s.isStaticSMPS);
    std::printf("lastTxRate:%d\n", s.lastTxRate);
    std::printf("lastRxRate:%d\n", s.lastRxRate);
    std::printf("packetsSent:%d\n", static_cast<int>(s.packetsSent));
    std::printf("packetsReceived:%d\n", static_cast<int>(s.packetsReceived));
    std::printf("txBytes:%lld\n", static_cast<long long>(s.txBytes));
    std::printf("rxBytes:%lld\n", static_cast<long long>(s.rxBytes));
}

// Counts come from the driver; never walk past the record's arrays.
void print_ap_capa(const wlanif_ap_capa &c)
{
    std::puts("misc_cap:");
    std::printf("\t max_num_of_cli=%d\n", c.max_num_of_cli);
    std::printf("\t max_num_of_bss=%d\n", c.max_num_of_bss);
    std::printf("\t num_of_bss=%d\n", c.num_of_bss);
    std::printf("\t max_num_of_block_cli=%d\n", c.max_num_of_block_cli);

    std::puts("ht_cap:");
    std::printf("\t tx_stream=%d\n", c.ht_tx_stream);
    std::printf("\t rx_stream=%d\n", c.ht_rx_stream);
    std::printf("\t sgi_20=%d\n", c.ht_sgi_20);
    std::printf("\t sgi_40=%d\n", c.ht_sgi_40);
    std::printf("\t ht_40=%d\n", c.ht_40);

    std::puts("vht_cap:");
    std::printf("\t sup_tx_mcs=[%d][%d]\n", c.vht_sup_tx_mcs[0], c.vht_sup_tx_mcs[1]);
    std::printf("\t sup_rx_mcs=[%d][%d]\n", c.vht_sup_rx_mcs[0], c.vht_sup_rx_mcs[1]);
    std::printf("\t tx_stream=%d\n", c.vht_tx_stream);
    std::printf("\t rx_stream=%d\n", c.vht_rx_stream);
    std::printf("\t sgi_80=%d\n", c.vht_sgi_80);
    std::printf("\t sgi_160=%d\n", c.vht_sgi_160);
    std::printf("\t vht_160=%d\n", c.vht_160);
    std::printf("\t vht_8080=%d\n", c.vht_8080);
    std::printf("\t su_bf=%d\n", c.vht_su_bf);
    std::printf("\t mu_bf=%d\n", c.vht_mu_bf);

    std::puts("he_cap:");
    int mcs_len = std::min<int>(c.he_mcs_len, WLANIF_HE_MCS_LEN);
    std::printf("\t he_mcs_len=%d\n", mcs_len);
    std::printf("\t he_mcs=");
    for (int i = 0; i < mcs_len; i++)
        std::printf("[%d]", c.he_mcs[i]);
    std::printf("\n");
    std::printf("\t tx_stream=%d\n", c.he_tx_stream);
    std::printf("\t rx_stream=%d\n", c.he_rx_stream);
    std::printf("\t he_8080=%d\n", c.he_8080);
    std::printf("\t he_160=%d\n", c.he_160);
    std::printf("\t su_bf_cap=%d\n", c.he_su_bf_cap);
    std::printf("\t mu_bf_cap=%d\n", c.he_mu_bf_cap);
    std::printf("\t ul_mu_mimo_cap=%d\n", c.he_ul_mu_mimo_cap);
    std::printf("\t ul_mu_mimo_ofdma_cap=%d\n", c.he_ul_mu_mimo_ofdma_cap);
    std::printf("\t ul_ofdma_cap=%d\n", c.he_ul_ofdma_cap);
    std::printf("\t dl_ofdma_cap=%d\n", c.he_dl_ofdma_cap);
    std::printf("\t gi=%d\n", c.he_gi);

    std::puts("op_class:");
    int classes = std::min<int>(c.num_of_op_class, WLANIF_OP_CLASS_MAX);
    std::printf("\t num_of_op_class=%d\n", classes);
    std::puts("\t opClassInfo:");
    for (int i = 0; i < classes; i++) {
        const wlanif_op_class &oc = c.op_class[i];
        int channels = std::min<int>(oc.num_of_ch, WLANIF_OP_CLASS_CH_MAX);
        std::printf("\t\t info[%d].op_class=%d\n", i, oc.op_class);
        std::printf("\t\t info[%d].num_of_ch=%d\n", i, channels);
        std::printf("\t\t info[%d].ch_list=", i);
        for (int j = 0; j < channels; j++)
            std::printf("[%d]", oc.ch_list[j]);
        std::printf("\n");
    }

    std::puts("tx_pwr:");
    int limits = std::min<int>(c.num_of_pwr_limit, WLANIF_PWR_LIMIT_MAX);
    std::printf("\t num_of_op_class=%d\n", limits);
    std::puts("\t tx_pwr_limit=");
    for (int i = 0; i < limits; i++) {
        std::printf("\t\t limit[%d].op_class=%d\n", i, c.pwr_limit[i].op_class);
        std::printf("\t\t limit[%d].max_pwr=%d\n", i, c.pwr_limit[i].max_pwr);
    }
    std::printf("\t tx_pwr=%d\n", c.tx_pwr);
}

} // namespace

int handle_get_freq(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetFreq, argv[1], "getFreq failed");
}

int handle_get_signal_level(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetSignalLevel, argv[1], "getSignalLevel failed");
}

int handle_get_channel(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetChannel, argv[1], "getChannel failed");
}

int handle_get_acs_state(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetAcsState, argv[1], "cli: getAcsState failed!");
}

int handle_get_cac_state(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetCacState, argv[1], "cli: getCacState failed!");
}

int handle_get_stanum(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetStaNum, argv[1], "getStaNum failed");
}

int handle_get_dfs_rdmode(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetDfsRDMode, argv[1], "getDfsRDMode failed");
}

int handle_get_dfs_cactime(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetDfsCACTime, argv[1], "getDfsCACTime failed");
}

int handle_get_txstream(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return print_scalar(ops->netlinkGetTXStream, argv[1], "getTXStream failed");
}

int handle_get_bssid(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint8_t bssid[WLANIF_MAC_LEN] = {};
    if (ops->netlinkGetBSSID(argv[1], bssid) != 0) {
        std::puts("getBSSID failed");
        return -1;
    }
    print_mac_upper("%02X:%02X:%02X:%02X:%02X:%02X\n", bssid);
    return 0;
}

int handle_get_essid(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    char essid[WLANIF_ESSID_LEN] = {};
    int len = 0;
    if (ops->netlinkGetESSID(argv[1], essid, &len) != 0) {
        std::puts("getESSID failed");
        return -1;
    }
    print_text(essid, sizeof essid);
    return 0;
}

int handle_get_phymode(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    char mode[WLANIF_PHYMODE_LEN] = {};
    if (ops->netlinkGetPhyMode(argv[1], mode) != 0) {
        std::puts("getPhyMode failed");
        return -1;
    }
    print_text(mode, sizeof mode);
    return 0;
}

int handle_stalist(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint8_t buf[WLANIF_LIST_AREA_LEN] = {};
    int len = 0;
    if (ops->netlinkGetStalist(argv[1], buf, &len) != 0) {
        std::puts("stalist: failed");
        return -1;
    }
    dump_stalist(argv[1], buf, std::min<int>(len, sizeof buf));
    return 0;
}

int handle_get_sta_entry(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", mac))
        return -1;
    wlanif_sta_info sta{};
    if (ops->netlinkGetStaEntry(argv[1], &sta, mac) != 0) {
        std::puts("cli: getStaEntry failed!");
        return -1;
    }
    print_sta_entry(sta);
    return 0;
}

int handle_get_sta_associated(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", mac))
        return -1;
    int associated = 0;
    if (ops->netlinkGetStaAssociated(argv[1], mac, &associated) != 0) {
        std::puts("cli: staAssociated failed.");
        return -1;
    }
    std::printf("%d\n", associated);
    return 0;
}

int handle_get_iface_rate(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    wlanif_iface_rate rate{};
    if (ops->netlinkGetIfaceRate(argv[1], &rate) != 0) {
        std::printf("cli: get %s ifaceRate failed!\n", argv[1]);
        return -1;
    }
    std::printf("ifname:%s\n", argv[1]);
    std::printf("max_bw:%s\n", cli_bw_name(rate.max_bw));
    std::printf("nss:%d\n", rate.nss);
    std::printf("phymode:%s\n", cli_phymode_name(rate.phymode));
    std::printf("max_mcs:%d\n", rate.max_mcs);
    std::printf("max_txpwr:%d\n", rate.max_txpwr);
    return 0;
}

int handle_get_ap_metrics(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    // One byte of room beyond the record, as the driver may send 20.
    struct {
        wlanif_ap_metrics m;
        uint8_t spare;
    } buf{};
    int len = sizeof buf.m;
    if (ops->netlinkGetApMetrics(argv[1], &buf.m, &len) != 0) {
        std::puts("cli: getApMetrics failed.");
        return -1;
    }
    std::printf("ifname:%s, metrics:\n", argv[1]);
    print_mac_upper("\t bssid: %02X:%02X:%02X:%02X:%02X:%02X\n", buf.m.bssid);
    std::printf("\t chan_util: %d\n", buf.m.chan_util);
    return 0;
}

int handle_get_ap_capa(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    wlanif_ap_capa capa{};
    int len = sizeof capa;
    if (ops->netlinkGetApCapa(argv[1], &capa, &len) != 0)
        return -1;
    std::printf("getApCapa success[%02x]: \n", capa.valid);
    if (capa.valid & 1)
        print_ap_capa(capa);
    return 0;
}

int handle_get_assoc_reqframe(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t frame[WLANIF_ASSOC_FRAME_LEN] = {};
    if (!arg_mac(argv[3], "sta_mac", frame))
        return -1;
    int len = sizeof frame;
    if (ops->netlinkGetAssocReqFrame(argv[1], frame, &len) != 0) {
        std::puts("cli: getAssocReqFrame failed!");
        return -1;
    }
    len = std::min<int>(len, sizeof frame);
    std::puts("assoc req frame:");
    for (int i = 0; i < len; i++) {
        if (i > 0 && i % 64 == 0)
            std::printf("\n");
        std::printf("%02X ", frame[i]);
    }
    std::printf("\n");
    return 0;
}

int handle_get_acs_scan_result(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    wlanif_acs_result r{};
    if (ops->netlinkGetAcsScanResult(argv[1], &r) != 0) {
        std::puts("get acs scan result failed");
        return -1;
    }
    int count = std::min<int>(r.count, WLANIF_ACS_MAX);
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; i++)
        std::printf("Channel %d : Score = %d\n", r.entry[i].channel,
                    static_cast<int>(r.entry[i].score));
    std::printf("Current Channel %d : Score = %d\n", r.cur_channel, static_cast<int>(r.cur_score));
    std::printf("Select Channel %d : Score = %d\n", r.sel_channel, static_cast<int>(r.sel_score));
    return 0;
}

int handle_get_monitor_dfs_time(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    uint32_t bw = 0, ch = 0;
    if (argc < 5 || !cli_parse_uint(argv[3], INT32_MAX, &bw) ||
        !cli_parse_uint(argv[4], INT32_MAX, &ch))
        return cli_args_invalid(__func__);
    int bandwidth = int(bw & 0xff);
    int channel = int(ch);
    uint32_t time = 0;
    if (ops->netlinkGetMonitorCacTime(argv[1], bandwidth, channel, &time) != 0) {
        std::puts("getMonitorCacTime failed");
        return -1;
    }
    std::printf("%d\n", static_cast<int>(time));
    return 0;
}
