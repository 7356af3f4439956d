// SPDX-License-Identifier: MIT
// The driver command set: one generic-netlink exchange per operation.
#include "nl_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Commands of the driver's families.
enum wlanif_cmd : int {
    CMD_GET_CHANNEL = 1,
    CMD_GET_IFACE_INFO = 2,  // BSSID, SSID, rate, ACS/CAC state, signal
    CMD_DUMP_MESH_LIST = 4,
    CMD_GET_STA_ENTRY = 5,
    CMD_DUMP_STA_LIST = 6,
    CMD_GET_STA_NUM = 7,
    CMD_GET_MESH_BEST_BSSID = 8,
    CMD_GET_MESH_UL_MAC = 9,
    CMD_REFRESH_MESH_LIST = 11,
    CMD_SET_MESH_ENABLE = 12,
    CMD_SET_MESH_EVENT_ENABLE = 13,
    CMD_SET_MESH_PARAMS = 14,
    CMD_SET_DISASSOC_STA = 15,
    CMD_SEND_BCN_MEAS_REQ = 16,
    CMD_SEND_QOS_NULL = 17,
    CMD_SEND_NEIGH_RESP = 18,
    CMD_SEND_BTM_REQ = 19,
    CMD_SET_MESH_SELF_PUBKEY = 20,
    CMD_SELECT_MESH_PEER_KEY = 21,
    CMD_SET_MESH_CONFIGS = 22,
    CMD_SELECT_MESH_CONFIGS = 23,
    CMD_SET_SUITE_MACS = 24,
    CMD_GET_MESH_PEER_KEY = 25,
    CMD_GET_MESH_CONFIGS = 26,
    CMD_GET_AP_CAPA = 27,
    CMD_GET_AP_METRICS = 28,
    CMD_GET_ASSOC_FRAME = 29,
    CMD_SET_MESH_BACKHAUL = 30,
    CMD_GET_MESH_BACKHAUL = 31,
    CMD_SET_NIMBO_MESH = 32,
    CMD_GET_NIMBO_MESH = 33,
    CMD_SET_MESH_MAC = 34,
    CMD_GET_MESH_MAC = 35,
    CMD_SET_MESH_AP_MAC = 36,
    CMD_GET_MESH_AP_MAC = 37,
    CMD_SET_MESH_VERSION = 38,
    CMD_GET_MESH_VERSION = 39,
    CMD_SET_MESH_CAP_IP = 40,
    CMD_GET_MESH_CAP_IP = 41,
    CMD_SET_MESH_UL_RATE = 42,
    CMD_GET_MESH_UL_RATE = 43,
    CMD_SET_MESH_ETHMODE = 44,
    CMD_GET_MESH_ETHMODE = 45,
    CMD_SET_MESH_HOP = 46,
    CMD_GET_MESH_HOP = 47,
    CMD_SET_MESH_APLIMIT = 48,
    CMD_GET_MESH_APLIMIT = 49,
    CMD_SET_MESH_ID = 50,
    CMD_GET_MESH_ID = 51,
    CMD_SET_MESH_DBG = 52,
    CMD_GET_MESH_DBG = 53,
    CMD_SET_MESH_MODEL = 54,
    CMD_GET_MESH_MODEL = 55,
    CMD_GET_MESH_MLD = 56,
    CMD_GET_BSSID_METRIC = 57,
    CMD_GET_DFS_RD_MODE = 58,
    CMD_GET_DFS_CAC_TIME = 59,
    CMD_GET_TX_STREAM = 60,
    CMD_GET_PHY_MODE = 61,
    CMD_SHOW_MESH_INFO = 62,
    CMD_SHOW_MESH_SUIT_MACS = 63,
    CMD_SET_MESH_IE_DISABLE = 64,
    CMD_SET_MESH_BH_OUI = 65,
    CMD_GET_ACS_SCAN_RESULT = 66,
    CMD_GET_MONITOR_CAC_TIME = 67,
};

constexpr int sta_info_len = sizeof(wlanif_sta_info);
constexpr int mesh_entry_len = sizeof(wlanif_mesh_entry);

bool no_attrs(nl_msg *)
{
    return true;
}

auto put_u32(int attr, uint32_t value)
{
    return [=](nl_msg *msg) { return nla_put_u32(msg, attr, value) == 0; };
}

auto put_bytes(int attr, const void *data, int len)
{
    return [=](nl_msg *msg) { return nla_put(msg, attr, len, data) == 0; };
}

auto put_mac(const uint8_t *mac)
{
    return put_bytes(WLANIF_ATTR_MAC, mac, WLANIF_MAC_LEN);
}

// 0 only when the driver took the request: a failed send, an error
// answer or no answer at all is -1, whichever kind of operation it is.
template <typename AddAttrs>
int request(const char *ifname, int cmd, AddAttrs add, wlanif_reply_handler handler = nullptr,
            wlanif_reply_ctx *ctx = nullptr)
{
    request_ptr req(wlanifNlIfRequest(ifname, cmd, 0));
    if (!req || !add(req->msg))
        return -1;
    return wlanifNlExchange(req.get(), handler, ctx);
}

int set_value(const char *ifname, int cmd, uint32_t value)
{
    return request(ifname, cmd, put_u32(WLANIF_ATTR_VALUE, value));
}

int set_bytes(const char *ifname, int cmd, int attr, const void *data, int len)
{
    if (!data || len < 0)
        return -1;
    return request(ifname, cmd, put_bytes(attr, data, len));
}

int set_mac(const char *ifname, int cmd, const uint8_t *mac)
{
    if (!mac)
        return -1;
    return request(ifname, cmd, put_mac(mac));
}

int query(const char *ifname, int cmd, wlanif_reply_handler handler, int attr, void *out,
          int cap)
{
    if (!out)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(out, attr, cap);
    return wlanifNlQuery(ifname, cmd, 0, handler, &ctx);
}

int query_u32(const char *ifname, int cmd, int attr, uint32_t *out)
{
    return query(ifname, cmd, nlReplyU32, attr, out, sizeof *out);
}

int query_mac_text(const char *ifname, int cmd, char *out)
{
    return query(ifname, cmd, nlReplyMacText, WLANIF_ATTR_MAC, out, WLANIF_MAC_TEXT_LEN);
}

// A query whose output has a length, reported only on success.
int query_sized(const char *ifname, int cmd, int attr, void *out, int cap, int *len)
{
    if (!out || !len)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(out, attr, cap);
    int ret = wlanifNlQuery(ifname, cmd, 0, nlReplyBytes, &ctx);
    if (ret == 0)
        *len = ctx.len;
    return ret;
}

// Dumps a list command into an area, one record per reply message.
int dump(const char *ifname, int cmd, int attr, uint8_t *area, int stride, int *count)
{
    wlanif_reply_ctx ctx = reply_ctx(area, attr, WLANIF_LIST_AREA_LEN, stride);
    int ret = wlanifNlQuery(ifname, cmd, nl_dump_flags, nlReplyAppend, &ctx);
    *count = ctx.count;
    return ret;
}

int freq_of_channel(uint32_t c)
{
    if (c == 14)
        return 2484;
    if (c <= 13)
        return int(2407 + 5 * c);
    if (c >= 182 && c <= 196)
        return int(4000 + 5 * c);
    return int(5000 + 5 * c);
}

void copy_mesh_entry(wlanif_mesh_entry *dst, const wlanif_mesh_entry *src)
{
    std::memcpy(dst->mac, src->mac, sizeof dst->mac);
    // Only the declared length of the text is kept; the rest stays zero.
    uint8_t n = std::min<uint8_t>(src->text_len, sizeof dst->text);
    std::memset(dst->text, 0, sizeof dst->text);
    std::memcpy(dst->text, src->text, n);
    dst->text_len = n;
    dst->field40 = src->field40;
    dst->field41 = src->field41;
    dst->field42 = src->field42;
    std::memcpy(dst->field43, src->field43, sizeof dst->field43);
    std::memcpy(dst->field171, src->field171, sizeof dst->field171);
    dst->field195 = src->field195;
}

} // namespace

extern "C" {

int netlinkGetChannel(const char *ifname, uint32_t *channel)
{
    return query_u32(ifname, CMD_GET_CHANNEL, WLANIF_ATTR_CHANNEL, channel);
}

int netlinkGetFreq(const char *ifname, int *freq)
{
    if (!freq)
        return -1;
    uint32_t channel = 0;
    if (netlinkGetChannel(ifname, &channel) == -1)
        return -1;
    *freq = freq_of_channel(channel);
    return 0;
}

int netlinkGetBSSID(const char *ifname, uint8_t *bssid)
{
    return query(ifname, CMD_GET_IFACE_INFO, nlReplyMac, WLANIF_ATTR_MAC, bssid,
                 WLANIF_MAC_LEN);
}

int netlinkGetESSID(const char *ifname, char *essid, int *len)
{
    return query_sized(ifname, CMD_GET_IFACE_INFO, WLANIF_ATTR_SSID, essid, WLANIF_ESSID_LEN,
                       len);
}

int netlinkGetIfaceRate(const char *ifname, wlanif_iface_rate *rate)
{
    return query(ifname, CMD_GET_IFACE_INFO, nlReplyBytes, WLANIF_ATTR_IFACE_RATE, rate,
                 sizeof *rate);
}

int netlinkGetAcsState(const char *ifname, uint32_t *state)
{
    return query_u32(ifname, CMD_GET_IFACE_INFO, WLANIF_ATTR_ACS_STATE, state);
}

int netlinkGetCacState(const char *ifname, uint32_t *state)
{
    return query_u32(ifname, CMD_GET_IFACE_INFO, WLANIF_ATTR_CAC_STATE, state);
}

int netlinkGetSignalLevel(const char *ifname, uint32_t *level)
{
    return query_u32(ifname, CMD_GET_IFACE_INFO, WLANIF_ATTR_SIGNAL, level);
}

// An interface whose requests cannot be built (not served by the driver,
// its family unresolved) has an empty mesh list; a driver that refuses or
// does not answer fails the call.
int netlinkGetMeshList(const char *ifname, uint8_t *buf, int *len)
{
    if (!ifname || !buf || !len)
        return -1;
    request_ptr refresh(wlanifNlIfRequest(ifname, CMD_REFRESH_MESH_LIST, 0));
    if (!refresh) {
        *len = 0;
        return 0;
    }
    if (wlanifNlExchange(refresh.get(), nullptr, nullptr) != 0)
        return -1;
    refresh.reset();

    request_ptr list(wlanifNlIfRequest(ifname, CMD_DUMP_MESH_LIST, nl_dump_flags));
    if (!list) {
        *len = 0;
        return 0;
    }
    uint8_t area[WLANIF_LIST_AREA_LEN];
    wlanif_reply_ctx ctx = reply_ctx(area, WLANIF_ATTR_MESH_ENTRY, sizeof area, mesh_entry_len);
    if (wlanifNlExchange(list.get(), nlReplyAppend, &ctx) != 0)
        return -1;
    int count = ctx.count;
    auto *out = reinterpret_cast<wlanif_mesh_entry *>(buf);
    for (int i = 0; i < count; i++)
        copy_mesh_entry(&out[i], reinterpret_cast<const wlanif_mesh_entry *>(area) + i);
    *len = mesh_entry_len * count;
    return 0;
}

int netlinkGetStaEntry(const char *ifname, wlanif_sta_info *sta, const uint8_t *mac)
{
    if (!sta || !mac)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(sta, WLANIF_ATTR_STA_INFO, sta_info_len);
    return request(ifname, CMD_GET_STA_ENTRY, put_mac(mac), nlReplyBytes, &ctx);
}

int netlinkGetStalist(const char *ifname, uint8_t *buf, int *len)
{
    if (!buf || !len)
        return -1;
    int count = 0;
    int ret = dump(ifname, CMD_DUMP_STA_LIST, WLANIF_ATTR_STA_ENTRY, buf, sta_info_len, &count);
    if (ret == 0)
        *len = count * sta_info_len;
    return ret;
}

int netlinkGetStaAssociated(const char *ifname, const uint8_t *mac, int *assoc)
{
    if (!mac || !assoc)
        return -1;
    uint8_t area[WLANIF_LIST_AREA_LEN];
    int count = 0;
    if (dump(ifname, CMD_DUMP_STA_LIST, WLANIF_ATTR_STA_ENTRY, area, sta_info_len, &count) < 0)
        return -1;
    *assoc = 0;
    for (int i = 0; i < count; i++) {
        if (std::memcmp(area + i * sta_info_len, mac, WLANIF_MAC_LEN) == 0) {
            *assoc = 1;
            break;
        }
    }
    return 0;
}

int netlinkGetStaNum(const char *ifname, uint32_t *num)
{
    return query_u32(ifname, CMD_GET_STA_NUM, WLANIF_ATTR_VALUE, num);
}

int netlinkGetMeshBestBssid(const char *ifname, char *buf)
{
    if (!buf)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(buf, WLANIF_ATTR_BEST_BSSID, WLANIF_BEST_BSSID_LEN);
    uint32_t all_band = uint8_t(buf[0]);
    return request(ifname, CMD_GET_MESH_BEST_BSSID, put_u32(WLANIF_ATTR_VALUE, all_band),
                   nlReplyBestBssid, &ctx);
}

int netlinkGetMeshUlMac(const char *ifname, char *mac_text)
{
    return query_mac_text(ifname, CMD_GET_MESH_UL_MAC, mac_text);
}

int netlinkSetMeshEnable(const char *ifname, int enable)
{
    return set_value(ifname, CMD_SET_MESH_ENABLE, uint32_t(enable));
}

int netlinkSetMeshEventEnable(const char *ifname, int enable)
{
    return set_value(ifname, CMD_SET_MESH_EVENT_ENABLE, uint32_t(enable));
}

int netlinkSetMeshParams(const char *ifname, const void *data, int len)
{
    if (len == 0)
        return -1;
    return set_bytes(ifname, CMD_SET_MESH_PARAMS, WLANIF_ATTR_MESH_PARAMS, data, len);
}

int netlinkSetDisassocSta(const char *ifname, const uint8_t *mac)
{
    return set_mac(ifname, CMD_SET_DISASSOC_STA, mac);
}

int netlinkSendBcnMeasReq(const char *ifname, const wlanif_bcn_meas_req *req)
{
    return set_bytes(ifname, CMD_SEND_BCN_MEAS_REQ, WLANIF_ATTR_BCN_MEAS_REQ, req,
                     sizeof *req);
}

int netlinkSendQosNullData(const char *ifname, const uint8_t *mac, int count)
{
    if (!mac)
        return -1;
    return request(ifname, CMD_SEND_QOS_NULL, [=](nl_msg *msg) {
        return nla_put(msg, WLANIF_ATTR_DATA, WLANIF_MAC_LEN, mac) == 0 &&
               nla_put_u32(msg, WLANIF_ATTR_VALUE, uint32_t(count)) == 0;
    });
}

int netlinkSendNeighResponse(const char *ifname, const void *data, int len)
{
    return set_bytes(ifname, CMD_SEND_NEIGH_RESP, WLANIF_ATTR_NEIGH_RESP, data, len);
}

int netlinkSendBtmRequest(const char *ifname, const void *data, int len)
{
    return set_bytes(ifname, CMD_SEND_BTM_REQ, WLANIF_ATTR_BTM_REQ, data, len);
}

int netlinkSetMeshSelfPubkey(const char *ifname, const void *key, int len)
{
    return set_bytes(ifname, CMD_SET_MESH_SELF_PUBKEY, WLANIF_ATTR_MESH_PUBKEY, key, len);
}

int netlinkGetMeshPeerPubKey(const char *ifname, uint8_t *buf)
{
    if (!ifname || !buf)
        return -1;
    if (request(ifname, CMD_SELECT_MESH_PEER_KEY, put_mac(buf)) != 0)
        return -1;
    return query(ifname, CMD_GET_MESH_PEER_KEY, nlReplyBytes, WLANIF_ATTR_MESH_PUBKEY,
                 buf + WLANIF_MAC_LEN, WLANIF_PEER_KEY_MAX);
}

int netlinkSetMeshConfigs(const char *ifname, const void *data, int len)
{
    return set_bytes(ifname, CMD_SET_MESH_CONFIGS, WLANIF_ATTR_MESH_CONFIG, data, len);
}

int netlinkGetMeshConfigs(const char *ifname, const uint8_t *mac, uint8_t *out)
{
    if (!ifname || !mac || !out)
        return -1;
    if (request(ifname, CMD_SELECT_MESH_CONFIGS, put_mac(mac)) != 0)
        return -1;
    return query(ifname, CMD_GET_MESH_CONFIGS, nlReplyBytes, WLANIF_ATTR_DATA, out,
                 WLANIF_MESH_CONFIG_LEN);
}

int netlinkSetSuiteMacs(const char *ifname, const void *data, int len)
{
    return set_bytes(ifname, CMD_SET_SUITE_MACS, WLANIF_ATTR_SUITE_MACS, data, len);
}

int netlinkGetApCapa(const char *ifname, wlanif_ap_capa *capa, int *len)
{
    return query_sized(ifname, CMD_GET_AP_CAPA, WLANIF_ATTR_AP_CAPA, capa, sizeof *capa, len);
}

int netlinkGetApMetrics(const char *ifname, wlanif_ap_metrics *metrics, int *len)
{
    return query_sized(ifname, CMD_GET_AP_METRICS, WLANIF_ATTR_AP_METRICS, metrics,
                       sizeof *metrics, len);
}

int netlinkGetAssocReqFrame(const char *ifname, uint8_t *buf, int *len)
{
    if (!buf || !len)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(buf, WLANIF_ATTR_ASSOC_FRAME, WLANIF_ASSOC_FRAME_LEN);
    int ret = request(ifname, CMD_GET_ASSOC_FRAME, put_mac(buf), nlReplyBytes, &ctx);
    if (ret == 0)
        *len = ctx.len;
    return ret;
}

int netlinkSetMeshBackhaul(const char *ifname, int value)
{
    return set_value(ifname, CMD_SET_MESH_BACKHAUL, uint32_t(value));
}

int netlinkGetMeshBackhaul(const char *ifname, uint32_t *value)
{
    return query_u32(ifname, CMD_GET_MESH_BACKHAUL, WLANIF_ATTR_VALUE, value);
}

int netlinkSetNimboMesh(const char *ifname, int value)
{
    return set_value(ifname, CMD_SET_NIMBO_MESH, uint32_t(value));
}

int netlinkGetNimboMesh(const char *ifname, uint32_t *value)
{
    return query_u32(ifname, CMD_GET_NIMBO_MESH, WLANIF_ATTR_VALUE, value);
}

int netlinkSetMeshMac(const char *ifname, const uint8_t *mac)
{
    return set_mac(ifname, CMD_SET_MESH_MAC, mac);
}

int netlinkGetMeshMac(const char *ifname, char *mac_text)
{
    return query_mac_text(ifname, CMD_GET_MESH_MAC, mac_text);
}

int netlinkSetMeshApMac(const char *ifname, const uint8_t *mac)
{
    return set_mac(ifname, CMD_SET_MESH_AP_MAC, mac);
}

int netlinkGetMeshApMac(const char *ifname, char *mac_text)
{
    return query_mac_text(ifname, CMD_GET_MESH_AP_MAC, mac_text);
}

int netlinkSetMeshVersion(const char *ifname, int version)
{
    return set_value(ifname, CMD_SET_MESH_VERSION, uint32_t(version));
}

int netlinkGetMeshVersion(const char *ifname, uint32_t *version)
{
    return query_u32(ifname, CMD_GET_MESH_VERSION, WLANIF_ATTR_VALUE, version);
}

int netlinkSetMeshCapIp(const char *ifname, uint32_t addr)
{
    return set_value(ifname, CMD_SET_MESH_CAP_IP, addr);
}

int netlinkGetMeshCapIp(const char *ifname, uint32_t *addr)
{
    return query_u32(ifname, CMD_GET_MESH_CAP_IP, WLANIF_ATTR_VALUE, addr);
}

int netlinkSetMeshUlRate(const char *ifname, int rate)
{
    return set_value(ifname, CMD_SET_MESH_UL_RATE, uint32_t(rate));
}

int netlinkGetMeshUlRate(const char *ifname, uint32_t *rate)
{
    return query_u32(ifname, CMD_GET_MESH_UL_RATE, WLANIF_ATTR_VALUE, rate);
}

int netlinkSetMeshEthmode(const char *ifname, int mode)
{
    return set_value(ifname, CMD_SET_MESH_ETHMODE, uint32_t(mode));
}

int netlinkGetMeshEthmode(const char *ifname, uint32_t *mode)
{
    return query_u32(ifname, CMD_GET_MESH_ETHMODE, WLANIF_ATTR_VALUE, mode);
}

int netlinkSetMeshHop(const char *ifname, int hop)
{
    return set_value(ifname, CMD_SET_MESH_HOP, uint32_t(hop));
}

int netlinkGetMeshHop(const char *ifname, const uint8_t *mac, uint32_t *hop)
{
    if (!hop)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(hop, WLANIF_ATTR_VALUE, sizeof *hop);
    auto add = [=](nl_msg *msg) { return !mac || put_mac(mac)(msg); };
    return request(ifname, CMD_GET_MESH_HOP, add, nlReplyBytes, &ctx);
}

int netlinkSetMeshAplimit(const char *ifname, int limit)
{
    return set_value(ifname, CMD_SET_MESH_APLIMIT, uint32_t(limit));
}

int netlinkGetMeshAplimit(const char *ifname, uint32_t *limit)
{
    return query_u32(ifname, CMD_GET_MESH_APLIMIT, WLANIF_ATTR_VALUE, limit);
}

int netlinkSetMeshID(const char *ifname, uint32_t id)
{
    return set_value(ifname, CMD_SET_MESH_ID, id);
}

int netlinkGetMeshID(const char *ifname, uint32_t *id)
{
    return query_u32(ifname, CMD_GET_MESH_ID, WLANIF_ATTR_VALUE, id);
}

int netlinkSetMeshDbg(const char *ifname, int dbg)
{
    return set_value(ifname, CMD_SET_MESH_DBG, uint32_t(dbg));
}

int netlinkGetMeshDbg(const char *ifname, uint32_t *dbg)
{
    return query_u32(ifname, CMD_GET_MESH_DBG, WLANIF_ATTR_VALUE, dbg);
}

int netlinkSetMeshModel(const char *ifname, const char *model)
{
    if (!model)
        return -1;
    char field[WLANIF_MODEL_LEN] = {};
    std::memcpy(field, model, strnlen(model, sizeof field));
    return request(ifname, CMD_SET_MESH_MODEL, put_bytes(WLANIF_ATTR_MODEL, field, sizeof field));
}

int netlinkGetMeshModel(const char *ifname, char *model)
{
    return query(ifname, CMD_GET_MESH_MODEL, nlReplyBytes, WLANIF_ATTR_MODEL, model,
                 WLANIF_MODEL_LEN);
}

int netlinkGetMeshMLD(const char *ifname, uint32_t mesh_id, char *mld)
{
    if (!mld)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(mld, WLANIF_ATTR_MESH_MLD, WLANIF_MLD_LEN);
    return request(ifname, CMD_GET_MESH_MLD, put_u32(WLANIF_ATTR_VALUE, mesh_id),
                   nlReplyBytes, &ctx);
}

int netlinkGetBssidMetric(const char *ifname, const uint8_t *bssid, uint32_t *metric)
{
    if (!bssid || !metric)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(metric, WLANIF_ATTR_VALUE, sizeof *metric);
    return request(ifname, CMD_GET_BSSID_METRIC, put_mac(bssid), nlReplyU32, &ctx);
}

int netlinkGetDfsRDMode(const char *ifname, uint32_t *mode)
{
    return query_u32(ifname, CMD_GET_DFS_RD_MODE, WLANIF_ATTR_VALUE, mode);
}

int netlinkGetDfsCACTime(const char *ifname, uint32_t *time)
{
    return query_u32(ifname, CMD_GET_DFS_CAC_TIME, WLANIF_ATTR_VALUE, time);
}

int netlinkGetTXStream(const char *ifname, uint32_t *streams)
{
    return query_u32(ifname, CMD_GET_TX_STREAM, WLANIF_ATTR_VALUE, streams);
}

int netlinkGetPhyMode(const char *ifname, char *phymode)
{
    return query(ifname, CMD_GET_PHY_MODE, nlReplyBytes, WLANIF_ATTR_DATA, phymode,
                 WLANIF_PHYMODE_LEN);
}

int netlinkShowMeshInfo(const char *ifname)
{
    return request(ifname, CMD_SHOW_MESH_INFO, no_attrs);
}

int netlinkShowMeshSuitMacs(const char *ifname)
{
    return request(ifname, CMD_SHOW_MESH_SUIT_MACS, no_attrs);
}

int netlinkSetMeshIEDisable(const char *ifname, int disable)
{
    return set_value(ifname, CMD_SET_MESH_IE_DISABLE, uint32_t(disable));
}

int netlinkSetMeshBHouiSupport(const char *ifname, int support)
{
    return set_value(ifname, CMD_SET_MESH_BH_OUI, uint32_t(support));
}

int netlinkGetAcsScanResult(const char *ifname, wlanif_acs_result *result)
{
    return query(ifname, CMD_GET_ACS_SCAN_RESULT, nlReplyBytes, WLANIF_ATTR_ACS_RESULT, result,
                 sizeof *result);
}

int netlinkGetMonitorCacTime(const char *ifname, int bandwidth, int channel, uint32_t *time)
{
    if (!time)
        return -1;
    wlanif_reply_ctx ctx = reply_ctx(time, WLANIF_ATTR_VALUE, sizeof *time);
    return request(ifname, CMD_GET_MONITOR_CAC_TIME, [=](nl_msg *msg) {
                       return nla_put_u32(msg, WLANIF_ATTR_VALUE, uint32_t(bandwidth)) == 0 &&
                              nla_put_u32(msg, WLANIF_ATTR_CHANNEL, uint32_t(channel)) == 0;
                   },
                   nlReplyU32, &ctx);
}

} // extern "C"
