// SPDX-License-Identifier: MIT
// Every slot of the operations table, called through the table on a cached
// interface: the commands it sends, with which attributes, and which reply
// attribute it reads. libnl's send and receive are interposed: requests are
// recorded, and the reply carries every reply attribute at once, each
// payload made of its own id, so an output names the attribute it came from.
#include "cb_record.h"
#include "nl_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

bool faking = false;
std::string sent;  // the requests of one call: "cmd[d]+attr=payload ..."
bool last_dump = false;

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Short payloads in hex, long ones as their length and first byte.
std::string payload(const nlattr *a)
{
    auto *p = static_cast<const uint8_t *>(nla_data(a));
    int n = nla_len(a);
    char t[16];
    std::string s;
    if (n > 8) {
        std::snprintf(t, sizeof t, "%dx%02x", n, p[0]);
        return t;
    }
    for (int i = 0; i < n; i++) {
        std::snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}

void record(nl_msg *msg)
{
    nlmsghdr *nlh = nlmsg_hdr(msg);
    auto *gh = static_cast<genlmsghdr *>(nlmsg_data(nlh));
    last_dump = (nlh->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    std::string s = std::to_string(gh->cmd) + (last_dump ? "d" : "");
    nlattr *a;
    int rem;
    bool first = true;
    nla_for_each_attr(a, genlmsg_attrdata(gh, 0), genlmsg_attrlen(gh, 0), rem) {
        // The interface name leads every request.
        if (first) {
            first = false;
            if (nla_type(a) == WLANIF_ATTR_IFNAME &&
                std::strcmp(static_cast<char *>(nla_data(a)), "wlt0") == 0)
                continue;
            s += "+noname";
        }
        s += "+" + std::to_string(nla_type(a)) + "=" + payload(a);
    }
    sent += (sent.empty() ? "" : " ") + s;
}

// One reply with attributes 2 to 30, 400 bytes of its id each (more than
// most outputs hold: those show where the copy is cut).
nl_msg *reply_of_every_attribute()
{
    nl_msg *msg = nlmsg_alloc_size(65536);
    genlmsg_put(msg, 0, 0, 0x7f00, 0, last_dump ? NLM_F_MULTI : 0, 0, 0);
    for (int id = 2; id <= WLANIF_ATTR_MAX; id++) {
        std::vector<uint8_t> bytes(400, uint8_t(id));
        nla_put(msg, id, int(bytes.size()), bytes.data());
    }
    return msg;
}

} // namespace

extern "C" int nl_send_auto(nl_sock *sk, nl_msg *msg)
{
    static auto real = next<int (*)(nl_sock *, nl_msg *)>("nl_send_auto");
    if (!faking)
        return real(sk, msg);
    record(msg);
    return int(nlmsg_hdr(msg)->nlmsg_len);
}

// The driver's answer: the reply, then the end of the dump or the
// acknowledgement.
extern "C" int nl_recvmsgs(nl_sock *sk, nl_cb *cb)
{
    static auto real = next<int (*)(nl_sock *, nl_cb *)>("nl_recvmsgs");
    if (!faking)
        return real(sk, cb);
    nl_msg *msg = reply_of_every_attribute();
    auto [valid, ctx] = cb_record::installed(cb, NL_CB_VALID);
    valid(msg, ctx);
    auto [end, status] = cb_record::installed(cb, last_dump ? NL_CB_FINISH : NL_CB_ACK);
    end(msg, status);
    nlmsg_free(msg);
    return 0;
}

namespace {

const char *const kIf = "wlt0";
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr int kValue = 0x4d;

// What an output holds: "aN" when its first n bytes are all N (attribute
// N's payload), else its bytes in hex.
std::string tag(const void *out, size_t n)
{
    auto *p = static_cast<const uint8_t *>(out);
    bool same = true;
    for (size_t i = 1; i < n; i++)
        same &= p[i] == p[0];
    if (same)
        return "a" + std::to_string(p[0]);
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}

std::string text(const char *s, size_t cap)
{
    std::string out;
    for (size_t i = 0; i < cap && s[i]; i++)
        out += std::isprint(uint8_t(s[i])) ? s[i] : '.';
    return out;
}

std::string result(int r)
{
    return r == 0 ? "ok" : "failed " + std::to_string(r);
}

template <typename Fn>
std::string get_u32(Fn fn)
{
    uint32_t out = 0;
    int r = fn(kIf, &out);
    return result(r) + " " + tag(&out, sizeof out);
}

template <typename Fn>
std::string get_mac_text(Fn fn)
{
    char out[WLANIF_MAC_TEXT_LEN] = {};
    int r = fn(kIf, out);
    return result(r) + " " + text(out, sizeof out);
}

// Calls fn(ifname, buffer) for an output of type T.
template <typename T, typename Fn>
std::string get_record(Fn fn)
{
    T out{};
    int r = fn(kIf, &out);
    return result(r) + " " + tag(&out, sizeof out);
}

template <typename T, typename Fn>
std::string get_sized(Fn fn, size_t cap)
{
    T out{};
    int len = -1;
    int r = fn(kIf, &out, &len);
    return result(r) + " " + tag(&out, cap) + " len " + std::to_string(len);
}

template <typename Fn>
std::string set_int(Fn fn)
{
    return result(fn(kIf, kValue));
}

template <typename Fn>
std::string set_mac(Fn fn)
{
    return result(fn(kIf, kMac));
}

template <typename Fn>
std::string send_bytes(Fn fn, int len)
{
    std::vector<uint8_t> data(size_t(len), 0x42);
    return result(fn(kIf, data.data(), len));
}

template <typename Fn>
std::string show(Fn fn)
{
    return result(fn(kIf));
}

struct Slot {
    int index;
    const char *name;
    std::function<std::string(const wlanif_nl_ops_table &)> call;
    const char *want;  // requests sent, then the answer and the output
};

#define SLOT(index, field, want, ...)                                                  \
    {index, #field,                                                                    \
     [](const wlanif_nl_ops_table &o) {                                                \
         auto fn = o.field;                                                            \
         return __VA_ARGS__;                                                           \
     },                                                                                \
     want}

const Slot kSlots[] = {
    SLOT(0, netlinkGetBSSID, "2 -> ok a4", [&] {
        uint8_t out[WLANIF_MAC_LEN] = {};
        int r = fn(kIf, out);
        return result(r) + " " + tag(out, sizeof out);
    }()),
    SLOT(1, netlinkGetESSID, "2 -> ok a6 len 32", [&] {
        char out[WLANIF_ESSID_LEN] = {};
        int len = -1;
        int r = fn(kIf, out, &len);
        return result(r) + " " + tag(out, sizeof out) + " len " + std::to_string(len);
    }()),
    SLOT(2, netlinkGetFreq, "1 -> ok 97220f0f", get_record<int>(fn)),
    SLOT(3, netlinkGetSignalLevel, "2 -> ok a18", get_u32(fn)),
    SLOT(4, netlinkGetChannel, "1 -> ok a3", get_u32(fn)),
    SLOT(5, netlinkGetAcsState, "2 -> ok a16", get_u32(fn)),
    SLOT(6, netlinkGetCacState, "2 -> ok a17", get_u32(fn)),
    SLOT(7, netlinkGetStaAssociated, "6d -> ok 1", [&] {
        const uint8_t sta[6] = {14, 14, 14, 14, 14, 14};
        int assoc = -1;
        int r = fn(kIf, sta, &assoc);
        return result(r) + " " + std::to_string(assoc);
    }()),
    SLOT(8, netlinkGetStalist, "6d -> ok a14 len 79", [&] {
        std::vector<uint8_t> out(WLANIF_LIST_AREA_LEN, 0);
        int len = -1;
        int r = fn(kIf, out.data(), &len);
        return result(r) + " " + tag(out.data(), 79) + " len " + std::to_string(len);
    }()),
    SLOT(9, netlinkGetStaEntry, "5+4=021122334455 -> ok a13", [&] {
        wlanif_sta_info sta{};
        int r = fn(kIf, &sta, kMac);
        return result(r) + " " + tag(&sta, sizeof sta);
    }()),
    SLOT(10, netlinkGetStaNum, "7 -> ok a9", get_u32(fn)),
    SLOT(11, netlinkGetIfaceRate, "2 -> ok a15", get_record<wlanif_iface_rate>(fn)),
    SLOT(12, netlinkSetDisassocSta, "15+4=021122334455 -> ok", set_mac(fn)),
    SLOT(13, netlinkSendBcnMeasReq, "16+19=141x42 -> ok", [&] {
        wlanif_bcn_meas_req req;
        std::memset(&req, 0x42, sizeof req);
        return result(fn(kIf, &req));
    }()),
    SLOT(14, netlinkSendQosNullData, "17+8=021122334455+9=03000000 -> ok",
        result(fn(kIf, kMac, 3))),
    SLOT(15, netlinkSendNeighResponse, "18+20=27x42 -> ok", send_bytes(fn, 27)),
    SLOT(16, netlinkSendBtmRequest, "19+21=146x42 -> ok", send_bytes(fn, 146)),
    SLOT(17, netlinkSetMeshSelfPubkey, "20+22=32x42 -> ok", send_bytes(fn, 32)),
    SLOT(18, netlinkGetMeshPeerPubKey, "21+4=021122334455 25 -> ok a22", [&] {
        std::vector<uint8_t> buf(WLANIF_MAC_LEN + WLANIF_PEER_KEY_MAX, 0);
        std::memcpy(buf.data(), kMac, sizeof kMac);
        int r = fn(kIf, buf.data());
        return result(r) + " " + tag(buf.data() + WLANIF_MAC_LEN, WLANIF_PEER_KEY_MAX);
    }()),
    SLOT(19, netlinkSetMeshConfigs, "22+23=20x42 -> ok", send_bytes(fn, 20)),
    SLOT(20, netlinkGetMeshConfigs, "23+4=021122334455 26 -> ok a8", [&] {
        std::vector<uint8_t> out(WLANIF_MESH_CONFIG_LEN, 0);
        int r = fn(kIf, kMac, out.data());
        return result(r) + " " + tag(out.data(), 16);
    }()),
    SLOT(21, netlinkSetSuiteMacs, "24+24=12x42 -> ok", send_bytes(fn, 12)),
    SLOT(22, netlinkGetApCapa, "27 -> ok a25 len 323",
        get_sized<wlanif_ap_capa>(fn, sizeof(wlanif_ap_capa))),
    SLOT(23, netlinkGetApMetrics, "28 -> ok a26 len 19",
        get_sized<wlanif_ap_metrics>(fn, sizeof(wlanif_ap_metrics))),
    SLOT(24, netlinkGetAssocReqFrame, "29+4=021122334455 -> ok a27 len 400", [&] {
        std::vector<uint8_t> buf(WLANIF_ASSOC_FRAME_LEN, 0);
        std::memcpy(buf.data(), kMac, sizeof kMac);
        int len = -1;
        int r = fn(kIf, buf.data(), &len);
        return result(r) + " " + tag(buf.data(), 16) + " len " + std::to_string(len);
    }()),
    SLOT(25, netlinkGetMeshUlMac, "9 -> ok 04:04:04:04:04:04", get_mac_text(fn)),
    SLOT(26, netlinkSetMeshEventEnable, "13+9=4d000000 -> ok", set_int(fn)),
    SLOT(27, netlinkGetMeshBestBssid, "8+9=01000000 -> ok 05:05:05:05:05:05#..", [&] {
        char buf[WLANIF_BEST_BSSID_LEN] = {1};
        int r = fn(kIf, buf);
        return result(r) + " " + text(buf, sizeof buf);
    }()),
    SLOT(28, netlinkSetMeshBackhaul, "30+9=4d000000 -> ok", set_int(fn)),
    SLOT(29, netlinkGetMeshBackhaul, "31 -> ok a9", get_u32(fn)),
    SLOT(30, netlinkSetNimboMesh, "32+9=4d000000 -> ok", set_int(fn)),
    SLOT(31, netlinkGetNimboMesh, "33 -> ok a9", get_u32(fn)),
    SLOT(32, netlinkSetMeshMac, "34+4=021122334455 -> ok", set_mac(fn)),
    SLOT(33, netlinkGetMeshMac, "35 -> ok 04:04:04:04:04:04", get_mac_text(fn)),
    SLOT(34, netlinkSetMeshApMac, "36+4=021122334455 -> ok", set_mac(fn)),
    SLOT(35, netlinkGetMeshApMac, "37 -> ok 04:04:04:04:04:04", get_mac_text(fn)),
    SLOT(36, netlinkSetMeshVersion, "38+9=4d000000 -> ok", set_int(fn)),
    SLOT(37, netlinkGetMeshVersion, "39 -> ok a9", get_u32(fn)),
    SLOT(38, netlinkSetMeshCapIp, "40+9=0101a8c0 -> ok", result(fn(kIf, 0xC0A80101))),
    SLOT(39, netlinkGetMeshCapIp, "41 -> ok a9", get_u32(fn)),
    SLOT(40, netlinkSetMeshUlRate, "42+9=4d000000 -> ok", set_int(fn)),
    SLOT(41, netlinkGetMeshUlRate, "43 -> ok a9", get_u32(fn)),
    SLOT(42, netlinkSetMeshEthmode, "44+9=4d000000 -> ok", set_int(fn)),
    SLOT(43, netlinkGetMeshEthmode, "45 -> ok a9", get_u32(fn)),
    SLOT(44, netlinkSetMeshHop, "46+9=4d000000 -> ok", set_int(fn)),
    SLOT(45, netlinkGetMeshHop, "47+4=021122334455 -> ok a9", [&] {
        uint32_t hop = 0;
        int r = fn(kIf, kMac, &hop);
        return result(r) + " " + tag(&hop, sizeof hop);
    }()),
    SLOT(46, netlinkSetMeshAplimit, "48+9=4d000000 -> ok", set_int(fn)),
    SLOT(47, netlinkGetMeshAplimit, "49 -> ok a9", get_u32(fn)),
    SLOT(48, netlinkSetMeshID, "50+9=33221100 -> ok", result(fn(kIf, 0x00112233))),
    SLOT(49, netlinkGetMeshID, "51 -> ok a9", get_u32(fn)),
    SLOT(50, netlinkSetMeshDbg, "52+9=4d000000 -> ok", set_int(fn)),
    SLOT(51, netlinkGetMeshDbg, "53 -> ok a9", get_u32(fn)),
    SLOT(52, netlinkSetMeshModel, "54+28=16x52 -> ok", result(fn(kIf, "RX-100"))),
    SLOT(53, netlinkGetMeshModel, "55 -> ok a28", [&] {
        char out[WLANIF_MODEL_LEN] = {};
        int r = fn(kIf, out);
        return result(r) + " " + tag(out, sizeof out);
    }()),
    SLOT(54, netlinkGetMeshMLD, "56+9=07000000 -> ok a29", [&] {
        char out[WLANIF_MLD_LEN] = {};
        int r = fn(kIf, 7, out);
        return result(r) + " " + tag(out, sizeof out);
    }()),
    SLOT(55, netlinkGetBssidMetric, "57+4=021122334455 -> ok a9", [&] {
        uint32_t metric = 0;
        int r = fn(kIf, kMac, &metric);
        return result(r) + " " + tag(&metric, sizeof metric);
    }()),
    SLOT(56, netlinkGetDfsRDMode, "58 -> ok a9", get_u32(fn)),
    SLOT(57, netlinkGetDfsCACTime, "59 -> ok a9", get_u32(fn)),
    SLOT(58, netlinkGetTXStream, "60 -> ok a9", get_u32(fn)),
    SLOT(59, netlinkGetPhyMode, "61 -> ok a8", [&] {
        char out[WLANIF_PHYMODE_LEN] = {};
        int r = fn(kIf, out);
        return result(r) + " " + tag(out, sizeof out);
    }()),
    SLOT(60, netlinkShowMeshInfo, "62 -> ok", show(fn)),
    SLOT(61, netlinkShowMeshSuitMacs, "63 -> ok", show(fn)),
    SLOT(62, netlinkSetMeshIEDisable, "64+9=4d000000 -> ok", set_int(fn)),
    SLOT(63, netlinkSetMeshBHouiSupport, "65+9=4d000000 -> ok", set_int(fn)),
    SLOT(64, netlinkGetAcsScanResult, "66 -> ok a30", get_record<wlanif_acs_result>(fn)),
    SLOT(65, netlinkGetMonitorCacTime, "67+9=02000000+3=34000000 -> ok a9", [&] {
        uint32_t t = 0;
        int r = fn(kIf, 2, 52, &t);
        return result(r) + " " + tag(&t, sizeof t);
    }()),
};

#undef SLOT

class OpsTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlanifNetlinkClose();
        ASSERT_EQ(wlanifNetlinkCtrlInit(), 0);
        auto *node = static_cast<wlanif_family_node *>(std::calloc(1, sizeof(wlanif_family_node)));
        std::strcpy(node->ifname, kIf);
        std::strcpy(node->family, "wlt_family");
        node->family_id = 0x7f00;
        node->link.next = family_list.next;
        node->link.prev = &family_list;
        family_list.next->prev = &node->link;
        family_list.next = &node->link;
        faking = true;
    }
    void TearDown() override
    {
        faking = false;
        wlanifNetlinkClose();
    }
};

TEST_F(OpsTable, EverySlotSendsItsCommandAndReadsItsAttribute)
{
    const wlanif_nl_ops_table *ops = wlanif_nl_ops();
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(std::size(kSlots), 66u);
    for (size_t i = 0; i < std::size(kSlots); i++) {
        const Slot &s = kSlots[i];
        ASSERT_EQ(s.index, int(i)) << s.name;
        sent.clear();
        std::string answer = s.call(*ops);
        EXPECT_EQ(sent + " -> " + answer, s.want) << "slot " << s.index << " " << s.name;
    }
}

} // namespace
