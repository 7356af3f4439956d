// SPDX-License-Identifier: MIT
#include "fake_ops.h"

#include <algorithm>
#include <cstring>

namespace {

FakeDriver driver;

Bytes bytes_of(const void *p, size_t n)
{
    if (!p)
        return {};
    auto *b = static_cast<const uint8_t *>(p);
    return Bytes(b, b + n);
}

// Records the call; answers whether outputs are to be written.
bool record(int slot, const char *ifname, Bytes in = {}, std::vector<int64_t> args = {})
{
    driver.calls.push_back({slot, ifname ? ifname : "(null)", std::move(in), std::move(args)});
    return driver.result == 0;
}

void fill(void *buf, size_t cap)
{
    if (!driver.out.empty())
        std::memcpy(buf, driver.out.data(), std::min(cap, driver.out.size()));
}

void fill_len(void *buf, size_t cap, int *len)
{
    fill(buf, cap);
    *len = driver.out_len.value_or(int(driver.out.size()));
}

template <int Slot, typename T>
int get_value(const char *ifname, T *v)
{
    if (record(Slot, ifname))
        *v = T(driver.value);
    return driver.result;
}

template <int Slot>
int set_value(const char *ifname, int v)
{
    record(Slot, ifname, {}, {v});
    return driver.result;
}

template <int Slot, size_t Cap>
int get_buf(const char *ifname, char *buf)
{
    if (record(Slot, ifname))
        fill(buf, Cap);
    return driver.result;
}

template <int Slot>
int set_mac(const char *ifname, const uint8_t *mac)
{
    record(Slot, ifname, bytes_of(mac, 6));
    return driver.result;
}

template <int Slot>
int send_bytes(const char *ifname, const void *data, int len)
{
    record(Slot, ifname, bytes_of(data, size_t(len)), {len});
    return driver.result;
}

template <int Slot>
int show(const char *ifname)
{
    record(Slot, ifname);
    return driver.result;
}

int get_bssid(const char *ifname, uint8_t *bssid)
{
    if (record(0, ifname))
        fill(bssid, 6);
    return driver.result;
}

int get_essid(const char *ifname, char *essid, int *len)
{
    if (record(1, ifname))
        fill_len(essid, WLANIF_ESSID_LEN, len);
    return driver.result;
}

int get_sta_associated(const char *ifname, const uint8_t *mac, int *assoc)
{
    if (record(7, ifname, bytes_of(mac, 6)))
        *assoc = int(driver.value);
    return driver.result;
}

int get_stalist(const char *ifname, uint8_t *buf, int *len)
{
    if (record(8, ifname))
        fill_len(buf, WLANIF_LIST_AREA_LEN, len);
    return driver.result;
}

int get_sta_entry(const char *ifname, wlanif_sta_info *sta, const uint8_t *mac)
{
    if (record(9, ifname, bytes_of(mac, 6)))
        fill(sta, sizeof *sta);
    return driver.result;
}

int get_iface_rate(const char *ifname, wlanif_iface_rate *rate)
{
    if (record(11, ifname))
        fill(rate, sizeof *rate);
    return driver.result;
}

int send_bcn_meas_req(const char *ifname, const wlanif_bcn_meas_req *req)
{
    record(13, ifname, bytes_of(req, sizeof *req));
    return driver.result;
}

int send_qos_null(const char *ifname, const uint8_t *mac, int count)
{
    record(14, ifname, bytes_of(mac, 6), {count});
    return driver.result;
}

int get_peer_pubkey(const char *ifname, uint8_t *buf)
{
    record(18, ifname, bytes_of(buf, 6));
    return driver.result;
}

int get_mesh_configs(const char *ifname, const uint8_t *mac, uint8_t *)
{
    record(20, ifname, bytes_of(mac, 6));
    return driver.result;
}

int get_ap_capa(const char *ifname, wlanif_ap_capa *capa, int *len)
{
    if (record(22, ifname, {}, {*len}))
        fill_len(capa, sizeof *capa, len);
    return driver.result;
}

int get_ap_metrics(const char *ifname, wlanif_ap_metrics *metrics, int *len)
{
    if (record(23, ifname, {}, {*len}))
        fill_len(metrics, sizeof *metrics, len);
    return driver.result;
}

int get_assoc_req_frame(const char *ifname, uint8_t *buf, int *len)
{
    if (record(24, ifname, bytes_of(buf, 6), {*len}))
        fill_len(buf, WLANIF_ASSOC_FRAME_LEN, len);
    return driver.result;
}

int get_best_bssid(const char *ifname, char *buf)
{
    if (record(27, ifname, bytes_of(buf, 1)))
        fill(buf, WLANIF_BEST_BSSID_LEN);
    return driver.result;
}

int set_cap_ip(const char *ifname, uint32_t addr)
{
    record(38, ifname, {}, {addr});
    return driver.result;
}

int get_mesh_hop(const char *ifname, const uint8_t *mac, uint32_t *hop)
{
    if (record(45, ifname, bytes_of(mac, 6)))
        *hop = driver.value;
    return driver.result;
}

int set_mesh_id(const char *ifname, uint32_t id)
{
    record(48, ifname, {}, {id});
    return driver.result;
}

int set_model(const char *ifname, const char *model)
{
    record(52, ifname, bytes_of(model, model ? std::strlen(model) : 0));
    return driver.result;
}

int get_mesh_mld(const char *ifname, uint32_t mesh_id, char *mld)
{
    if (record(54, ifname, {}, {mesh_id}))
        fill(mld, WLANIF_MLD_LEN);
    return driver.result;
}

int get_bssid_metric(const char *ifname, const uint8_t *bssid, uint32_t *metric)
{
    if (record(55, ifname, bytes_of(bssid, 6)))
        *metric = driver.value;
    return driver.result;
}

int get_acs_scan_result(const char *ifname, wlanif_acs_result *r)
{
    if (record(64, ifname))
        fill(r, sizeof *r);
    return driver.result;
}

int get_monitor_cac_time(const char *ifname, int bandwidth, int channel, uint32_t *time)
{
    if (record(65, ifname, {}, {bandwidth, channel}))
        *time = driver.value;
    return driver.result;
}

const wlanif_nl_ops_table table = {
    .netlinkGetBSSID = get_bssid,
    .netlinkGetESSID = get_essid,
    .netlinkGetFreq = get_value<2, int>,
    .netlinkGetSignalLevel = get_value<3, uint32_t>,
    .netlinkGetChannel = get_value<4, uint32_t>,
    .netlinkGetAcsState = get_value<5, uint32_t>,
    .netlinkGetCacState = get_value<6, uint32_t>,
    .netlinkGetStaAssociated = get_sta_associated,
    .netlinkGetStalist = get_stalist,
    .netlinkGetStaEntry = get_sta_entry,
    .netlinkGetStaNum = get_value<10, uint32_t>,
    .netlinkGetIfaceRate = get_iface_rate,
    .netlinkSetDisassocSta = set_mac<12>,
    .netlinkSendBcnMeasReq = send_bcn_meas_req,
    .netlinkSendQosNullData = send_qos_null,
    .netlinkSendNeighResponse = send_bytes<15>,
    .netlinkSendBtmRequest = send_bytes<16>,
    .netlinkSetMeshSelfPubkey = send_bytes<17>,
    .netlinkGetMeshPeerPubKey = get_peer_pubkey,
    .netlinkSetMeshConfigs = send_bytes<19>,
    .netlinkGetMeshConfigs = get_mesh_configs,
    .netlinkSetSuiteMacs = send_bytes<21>,
    .netlinkGetApCapa = get_ap_capa,
    .netlinkGetApMetrics = get_ap_metrics,
    .netlinkGetAssocReqFrame = get_assoc_req_frame,
    .netlinkGetMeshUlMac = get_buf<25, WLANIF_MAC_TEXT_LEN>,
    .netlinkSetMeshEventEnable = set_value<26>,
    .netlinkGetMeshBestBssid = get_best_bssid,
    .netlinkSetMeshBackhaul = set_value<28>,
    .netlinkGetMeshBackhaul = get_value<29, uint32_t>,
    .netlinkSetNimboMesh = set_value<30>,
    .netlinkGetNimboMesh = get_value<31, uint32_t>,
    .netlinkSetMeshMac = set_mac<32>,
    .netlinkGetMeshMac = get_buf<33, WLANIF_MAC_TEXT_LEN>,
    .netlinkSetMeshApMac = set_mac<34>,
    .netlinkGetMeshApMac = get_buf<35, WLANIF_MAC_TEXT_LEN>,
    .netlinkSetMeshVersion = set_value<36>,
    .netlinkGetMeshVersion = get_value<37, uint32_t>,
    .netlinkSetMeshCapIp = set_cap_ip,
    .netlinkGetMeshCapIp = get_value<39, uint32_t>,
    .netlinkSetMeshUlRate = set_value<40>,
    .netlinkGetMeshUlRate = get_value<41, uint32_t>,
    .netlinkSetMeshEthmode = set_value<42>,
    .netlinkGetMeshEthmode = get_value<43, uint32_t>,
    .netlinkSetMeshHop = set_value<44>,
    .netlinkGetMeshHop = get_mesh_hop,
    .netlinkSetMeshAplimit = set_value<46>,
    .netlinkGetMeshAplimit = get_value<47, uint32_t>,
    .netlinkSetMeshID = set_mesh_id,
    .netlinkGetMeshID = get_value<49, uint32_t>,
    .netlinkSetMeshDbg = set_value<50>,
    .netlinkGetMeshDbg = get_value<51, uint32_t>,
    .netlinkSetMeshModel = set_model,
    .netlinkGetMeshModel = get_buf<53, WLANIF_MODEL_LEN>,
    .netlinkGetMeshMLD = get_mesh_mld,
    .netlinkGetBssidMetric = get_bssid_metric,
    .netlinkGetDfsRDMode = get_value<56, uint32_t>,
    .netlinkGetDfsCACTime = get_value<57, uint32_t>,
    .netlinkGetTXStream = get_value<58, uint32_t>,
    .netlinkGetPhyMode = get_buf<59, WLANIF_PHYMODE_LEN>,
    .netlinkShowMeshInfo = show<60>,
    .netlinkShowMeshSuitMacs = show<61>,
    .netlinkSetMeshIEDisable = set_value<62>,
    .netlinkSetMeshBHouiSupport = set_value<63>,
    .netlinkGetAcsScanResult = get_acs_scan_result,
    .netlinkGetMonitorCacTime = get_monitor_cac_time,
};

} // namespace

void PrintTo(const FakeCall &c, std::ostream *os)
{
    *os << "{slot " << c.slot << ", " << c.ifname << ", in [";
    for (uint8_t b : c.in)
        *os << ' ' << int(b);
    *os << " ], args [";
    for (int64_t a : c.args)
        *os << ' ' << a;
    *os << " ]}";
}

FakeDriver &fake()
{
    return driver;
}

const wlanif_nl_ops_table *fake_ops()
{
    return &table;
}
