/* SPDX-License-Identifier: MIT */
// Internal pieces of libnimbo shared between its translation units.
#pragma once

#include <wlanif_nl.h>

#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <linux/genetlink.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Attribute ids of the driver protocol (one id space for requests, replies
// and events).
enum wlanif_attr : int {
    WLANIF_ATTR_IFNAME = 1,
    WLANIF_ATTR_CHANNEL = 3,
    WLANIF_ATTR_MAC = 4,
    WLANIF_ATTR_BEST_BSSID = 5,
    WLANIF_ATTR_SSID = 6,
    WLANIF_ATTR_EVENT_NAME = 7,
    WLANIF_ATTR_DATA = 8,
    WLANIF_ATTR_VALUE = 9,
    WLANIF_ATTR_MESH_PARAMS = 11,
    WLANIF_ATTR_MESH_ENTRY = 12,
    WLANIF_ATTR_STA_INFO = 13,
    WLANIF_ATTR_STA_ENTRY = 14,
    WLANIF_ATTR_IFACE_RATE = 15,
    WLANIF_ATTR_ACS_STATE = 16,
    WLANIF_ATTR_CAC_STATE = 17,
    WLANIF_ATTR_SIGNAL = 18,
    WLANIF_ATTR_BCN_MEAS_REQ = 19,
    WLANIF_ATTR_NEIGH_RESP = 20,
    WLANIF_ATTR_BTM_REQ = 21,
    WLANIF_ATTR_MESH_PUBKEY = 22,
    WLANIF_ATTR_MESH_CONFIG = 23,
    WLANIF_ATTR_SUITE_MACS = 24,
    WLANIF_ATTR_AP_CAPA = 25,
    WLANIF_ATTR_AP_METRICS = 26,
    WLANIF_ATTR_ASSOC_FRAME = 27,
    WLANIF_ATTR_MODEL = 28,
    WLANIF_ATTR_MESH_MLD = 29,
    WLANIF_ATTR_ACS_RESULT = 30,
    WLANIF_ATTR_MAX = 30,
};

constexpr int nl_dump_flags = NLM_F_DUMP;  // 0x300

// Control channel: the socket every request and reply travels on.
struct wlanif_ctrl {
    nl_sock *sock;
    int32_t ctrl_id;
};

extern wlanif_ctrl *wlanif_ctrl_chan;

// Every exchange with the driver ends within this time: a driver that never
// closes a request (a handler answering -EINTR sends neither reply nor
// acknowledgement) fails it instead of hanging the caller.
constexpr int default_exchange_timeout_ms = 5000;
extern int wlanif_exchange_timeout_ms;

// 0 on success; a failed set-up leaves no channel and touches nothing else.
int wlanifNetlinkCtrlInit();
// Frees the control channel alone (the cache and subscription stay).
void ctrl_drop();
// Bounds each blocking receive on sock, libnl's own included.
void set_recv_timeout(nl_sock *sock, int ms);
wlanif_family_node *wlanifFamilyLookup(const char *ifname);
// The id of a generic-netlink family, asked of the controller on the control
// channel; a negative code when the family is unknown or went unanswered (a
// time-out also drops the channel, the late answer with it).
int32_t ctrl_resolve(const char *family);
// A controller reply, parsed by the controller's attribute policy.
int ctrl_parse(nl_msg *msg, nlattr *tb[CTRL_ATTR_MAX + 1]);
// Whether a parsed controller reply describes this family: an answer is
// taken only for the family it names.
bool ctrl_answers(nlattr *const tb[CTRL_ATTR_MAX + 1], const char *family);

// The one request in flight: its message and callback set.
struct wlanif_request {
    nl_msg *msg;
    nl_cb *cb;
};

// version: the driver's families and the controller's group query speak
// version 0; family look-ups send 1, as libnl's own do.
wlanif_request *wlanifNlRequestNew(int family, int cmd, int flags, int version = 0);
wlanif_request *wlanifNlIfRequest(const char *ifname, int cmd, int flags);
void wlanifNlRequestFree(wlanif_request *req);

struct request_free {
    void operator()(wlanif_request *req) const { wlanifNlRequestFree(req); }
};
using request_ptr = std::unique_ptr<wlanif_request, request_free>;

// Reply context handed to a reply handler.  cap bounds every copy into buf;
// stride is the record size of appended dump entries.
struct wlanif_reply_ctx {
    void *buf;
    int32_t len;
    int32_t attr;
    int32_t count;
    int32_t cap;
    int32_t stride;
};

inline wlanif_reply_ctx reply_ctx(void *buf, int attr, int cap, int stride = 0)
{
    return wlanif_reply_ctx{buf, 0, attr, 0, cap, stride};
}

using wlanif_reply_handler = int (*)(nl_msg *msg, void *arg);

int wlanifNlParse(nl_msg *msg, nlattr *tb[WLANIF_ATTR_MAX + 1]);

int nlReplyMac(nl_msg *msg, void *arg);
int nlReplyBytes(nl_msg *msg, void *arg);
int nlReplyAppend(nl_msg *msg, void *arg);
int nlReplyU32(nl_msg *msg, void *arg);
int nlReplyMacText(nl_msg *msg, void *arg);
int nlReplyBestBssid(nl_msg *msg, void *arg);
int nlReplySkip(nl_msg *msg, void *arg);
// Lets only messages sent by the kernel through (NL_CB_MSG_IN).
int from_kernel(nl_msg *msg, void *arg);

// Sends the request and dispatches replies until the driver closes it.
// 0 when it acknowledged or ended the dump; -1 when sending failed, the
// driver answered an error (any non-zero code), receiving failed or the
// time bound passed.
int wlanifNlExchange(wlanif_request *req, wlanif_reply_handler handler, void *ctx);
// -1 when the request cannot be built, else the exchange's result.
int wlanifNlQuery(const char *ifname, int cmd, int flags, wlanif_reply_handler handler,
                  wlanif_reply_ctx *ctx);

// Drops the event subscription (part of wlanifNetlinkClose).
void event_release();
