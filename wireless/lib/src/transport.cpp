// SPDX-License-Identifier: MIT
// Request/reply transport on the control channel and the reply handlers.
#include "nl_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <netlink/errno.h>

namespace {

// At most one request is in flight (operations are not re-entrant).
wlanif_request in_flight{};

int ms_left(const timespec &deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL +
                   (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    return ms > 0 ? int(std::min<long long>(ms, INT32_MAX)) : 0;
}

timespec deadline_after(int ms)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Sequence numbers run on across control sockets: a late answer to a
// request of a dropped socket that reaches its successor (which may get the
// same port) matches no request made there.
// Starts from the clock at the first request. A plain variable, not a
// function-local static: that would need the C++ run time's guarded
// initialisation, which this C-interface library does without.
uint32_t last_seq;

uint32_t next_seq()
{
    if (last_seq == 0)
        last_seq = uint32_t(std::time(nullptr));
    if (++last_seq == NL_AUTO_SEQ)
        ++last_seq;
    return last_seq;
}

constexpr int exchange_pending = 1;
constexpr int exchange_failed = -1;

// Progress of one exchange: pending until the driver closes the request.
struct exchange_state {
    int status = exchange_pending;
    uint32_t seq = 0;
    timespec deadline{};
};

// Any error code ends the request as failed, also a positive one (the
// kernel sends none, a broken driver might).
int on_error(sockaddr_nl *, nlmsgerr *err, void *arg)
{
    static_cast<exchange_state *>(arg)->status = err->error == 0 ? 0 : exchange_failed;
    return NL_STOP;
}

int on_finish(nl_msg *, void *arg)
{
    static_cast<exchange_state *>(arg)->status = 0;
    return NL_SKIP;
}

int on_ack(nl_msg *, void *arg)
{
    static_cast<exchange_state *>(arg)->status = 0;
    return NL_STOP;
}

// Only messages of the request in flight are dispatched; a stray reply or
// acknowledgement (another sequence number, a second answer to an earlier
// request) is skipped rather than ending or feeding this exchange. The time
// bound is checked per message too: a driver that keeps a multipart answer
// going would otherwise hold libnl inside one receive call.
int on_seq_check(nl_msg *msg, void *arg)
{
    auto *ex = static_cast<exchange_state *>(arg);
    if (ms_left(ex->deadline) <= 0)
        return NL_STOP;
    return nlmsg_hdr(msg)->nlmsg_seq == ex->seq ? NL_OK : NL_SKIP;
}

wlanif_reply_ctx *as_ctx(void *arg)
{
    return static_cast<wlanif_reply_ctx *>(arg);
}

// What a handler needs of its attribute: a u32, a MAC, or any payload.
constexpr nla_policy any_payload{};
constexpr nla_policy u32_payload{NLA_U32, 0, 0};
constexpr nla_policy mac_payload{NLA_UNSPEC, WLANIF_MAC_LEN, 0};

// The reply attribute of this context, or null when it is absent or breaks
// the handler's policy. Only that attribute is checked: the others of the
// reply are not this operation's to judge.
nlattr *reply_attr(nl_msg *msg, const wlanif_reply_ctx *ctx, nlattr *tb[],
                   const nla_policy &need = any_payload)
{
    std::fill_n(tb, WLANIF_ATTR_MAX + 1, nullptr);
    if (ctx->attr < 1 || ctx->attr > WLANIF_ATTR_MAX)
        return nullptr;
    nla_policy policy[WLANIF_ATTR_MAX + 1] = {};
    policy[ctx->attr] = need;
    if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, WLANIF_ATTR_MAX, policy) < 0)
        return nullptr;
    return tb[ctx->attr];
}

int format_mac(char *buf, int cap, const uint8_t *m)
{
    return std::snprintf(buf, size_t(cap), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2],
                         m[3], m[4], m[5]);
}

} // namespace

int wlanifNlParse(nl_msg *msg, nlattr *tb[WLANIF_ATTR_MAX + 1])
{
    std::fill_n(tb, WLANIF_ATTR_MAX + 1, nullptr);
    return genlmsg_parse(nlmsg_hdr(msg), 0, tb, WLANIF_ATTR_MAX, nullptr);
}

wlanif_request *wlanifNlRequestNew(int family, int cmd, int flags, int version)
{
    nl_msg *msg = nlmsg_alloc();
    nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
    if (!msg || !cb ||
        !genlmsg_put(msg, NL_AUTO_PORT, next_seq(), family, 0, flags, uint8_t(cmd),
                     uint8_t(version))) {
        nlmsg_free(msg);
        nl_cb_put(cb);
        return nullptr;
    }
    in_flight.msg = msg;
    in_flight.cb = cb;
    return &in_flight;
}

wlanif_request *wlanifNlIfRequest(const char *ifname, int cmd, int flags)
{
    if (!ifname)
        return nullptr;
    wlanif_family_node *node = wlanifFamilyLookup(ifname);
    if (!node || node->family_id < 1)
        return nullptr;
    // A cached interface finds no channel after one was dropped.
    if (!wlanif_ctrl_chan && wlanifNetlinkCtrlInit() < 0)
        return nullptr;
    wlanif_request *req = wlanifNlRequestNew(node->family_id, cmd, flags);
    if (!req)
        return nullptr;
    if (nla_put_string(req->msg, WLANIF_ATTR_IFNAME, ifname) < 0) {
        wlanifNlRequestFree(req);
        return nullptr;
    }
    return req;
}

void wlanifNlRequestFree(wlanif_request *req)
{
    if (!req)
        return;
    nlmsg_free(req->msg);
    nl_cb_put(req->cb);
    req->msg = nullptr;
    req->cb = nullptr;
}

int wlanifNlExchange(wlanif_request *req, wlanif_reply_handler handler, void *ctx)
{
    if (!req || !req->msg || !req->cb || !wlanif_ctrl_chan)
        return -1;
    nl_sock *sock = wlanif_ctrl_chan->sock;
    exchange_state ex;

    nl_cb_set(req->cb, NL_CB_MSG_IN, NL_CB_CUSTOM, from_kernel, nullptr);
    nl_cb_set(req->cb, NL_CB_VALID, NL_CB_CUSTOM, handler ? handler : nlReplySkip, ctx);
    if (nl_send_auto(sock, req->msg) < 0) {
        wlanifNlRequestFree(req);
        ctrl_drop();
        return -1;
    }
    ex.seq = nlmsg_hdr(req->msg)->nlmsg_seq;
    ex.deadline = deadline_after(wlanif_exchange_timeout_ms);
    nl_cb_set(req->cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, on_seq_check, &ex);
    nl_cb_err(req->cb, NL_CB_CUSTOM, on_error, &ex);
    nl_cb_set(req->cb, NL_CB_FINISH, NL_CB_CUSTOM, on_finish, &ex);
    nl_cb_set(req->cb, NL_CB_ACK, NL_CB_CUSTOM, on_ack, &ex);

    // Bounded in time, not only in count: every receive waits at most for
    // what is left, so neither silence nor a stream of stray messages
    // holds the caller beyond the bound.
    while (ex.status == exchange_pending) {
        int left = ms_left(ex.deadline);
        if (left <= 0)
            break;
        set_recv_timeout(sock, left);
        int ret = nl_recvmsgs(sock, req->cb);
        if (ret < 0 && ret != -NLE_AGAIN && ex.status == exchange_pending)
            break;
    }
    set_recv_timeout(sock, wlanif_exchange_timeout_ms);
    // An exchange that did not run to its end leaves the socket's sequence
    // numbers out of step (and maybe replies unread): the channel is
    // dropped and the next request opens a new one.
    if (ex.status == exchange_pending)
        ctrl_drop();
    return ex.status == 0 ? 0 : -1;
}

int wlanifNlQuery(const char *ifname, int cmd, int flags, wlanif_reply_handler handler,
                  wlanif_reply_ctx *ctx)
{
    request_ptr req(wlanifNlIfRequest(ifname, cmd, flags));
    if (!req)
        return -1;
    return wlanifNlExchange(req.get(), handler, ctx);
}

int nlReplySkip(nl_msg *, void *)
{
    return NL_SKIP;
}

int from_kernel(nl_msg *msg, void *)
{
    // Another process could address our port; the driver is the kernel.
    const sockaddr_nl *src = nlmsg_get_src(msg);
    return src && src->nl_pid == 0 ? NL_OK : NL_SKIP;
}

int nlReplyMac(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb, mac_payload);
    if (a && ctx->cap >= WLANIF_MAC_LEN)
        std::memcpy(ctx->buf, nla_data(a), WLANIF_MAC_LEN);
    return NL_SKIP;
}

int nlReplyBytes(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb);
    if (a) {
        // Never past the caller's output size: a longer payload is cut.
        int n = std::min(nla_len(a), ctx->cap);
        std::memcpy(ctx->buf, nla_data(a), size_t(n));
        ctx->len = n;
    }
    return NL_SKIP;
}

int nlReplyAppend(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb);
    if (!a || ctx->stride <= 0)
        return NL_SKIP;
    // Entries sit at fixed record strides; entries beyond the area are
    // dropped and an oversized entry is cut to one record.
    long offset = long(ctx->count) * ctx->stride;
    if (offset + ctx->stride > ctx->cap)
        return NL_SKIP;
    auto *slot = static_cast<uint8_t *>(ctx->buf) + offset;
    int n = std::min(nla_len(a), ctx->stride);
    std::memcpy(slot, nla_data(a), size_t(n));
    std::memset(slot + n, 0, size_t(ctx->stride - n));
    ctx->count++;
    return NL_SKIP;
}

int nlReplyU32(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb, u32_payload);
    if (a && ctx->cap >= 4)
        std::memcpy(ctx->buf, nla_data(a), 4);
    return NL_SKIP;
}

int nlReplyMacText(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb, mac_payload);
    if (a && ctx->cap > 0)
        format_mac(static_cast<char *>(ctx->buf), ctx->cap, static_cast<uint8_t *>(nla_data(a)));
    return NL_SKIP;
}

int nlReplyBestBssid(nl_msg *msg, void *arg)
{
    wlanif_reply_ctx *ctx = as_ctx(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    nlattr *a = reply_attr(msg, ctx, tb, mac_payload);
    if (!a || ctx->cap <= 0)
        return NL_SKIP;
    auto *buf = static_cast<char *>(ctx->buf);
    int n = format_mac(buf, ctx->cap, static_cast<uint8_t *>(nla_data(a)));
    nlattr *suffix = tb[WLANIF_ATTR_DATA];
    if (suffix && n >= 0 && n < ctx->cap) {
        // The suffix is bounded by its attribute, terminated or not.
        const auto *text = static_cast<const char *>(nla_data(suffix));
        int len = int(strnlen(text, size_t(nla_len(suffix))));
        std::snprintf(buf + n, size_t(ctx->cap - n), "#%.*s", len, text);
    }
    return NL_SKIP;
}
