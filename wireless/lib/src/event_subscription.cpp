// SPDX-License-Identifier: MIT
// Driver event subscription, delivered from the caller's uloop.
#include "nl_internal.h"

#include <libubox/uloop.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>

struct wlanif_event_sub {
    uloop_fd watch;  // first: the loop hands this back to wlanifEventRead
    nl_sock *sock;
    nl_cb *cb;
    wlanif_event_cb event_cb;
    int32_t name_attr;
    int32_t data_attr;
    bool reading;   // inside wlanifEventRead: callbacks run
    bool released;  // released by a callback; freed once the read returns
};

namespace {

constexpr int group_not_found = -2;

// A multicast group entry of a controller reply.
constexpr auto group_policy = [] {
    std::array<nla_policy, CTRL_ATTR_MCAST_GRP_MAX + 1> p{};
    p[CTRL_ATTR_MCAST_GRP_NAME].type = NLA_STRING;
    p[CTRL_ATTR_MCAST_GRP_ID].type = NLA_U32;
    return p;
}();

wlanif_event_sub *subscription = nullptr;

struct group_query {
    const char *family;
    const char *name;
    int32_t id;
};

void sub_free(wlanif_event_sub *sub)
{
    if (!sub)
        return;
    if (sub->watch.registered)
        uloop_fd_delete(&sub->watch);
    nl_cb_put(sub->cb);
    nl_socket_free(sub->sock);
    std::free(sub);
}

// A text attribute is used only when it is terminated inside itself.
const char *attr_text(const nlattr *a)
{
    if (!a)
        return nullptr;
    const auto *text = static_cast<const char *>(nla_data(a));
    return std::memchr(text, '\0', size_t(nla_len(a))) ? text : nullptr;
}

int nlMcastGroupReply(nl_msg *msg, void *arg)
{
    auto *q = static_cast<group_query *>(arg);
    nlattr *tb[CTRL_ATTR_MAX + 1];
    if (ctrl_parse(msg, tb) < 0 || !ctrl_answers(tb, q->family) ||
        !tb[CTRL_ATTR_MCAST_GROUPS])
        return NL_SKIP;
    const size_t want = std::strlen(q->name) + 1;
    nlattr *grp;
    int rem;
    nla_for_each_nested(grp, tb[CTRL_ATTR_MCAST_GROUPS], rem) {
        nlattr *g[CTRL_ATTR_MCAST_GRP_MAX + 1];
        if (nla_parse_nested(g, CTRL_ATTR_MCAST_GRP_MAX, grp, group_policy.data()) < 0)
            continue;
        nlattr *name = g[CTRL_ATTR_MCAST_GRP_NAME];
        nlattr *id = g[CTRL_ATTR_MCAST_GRP_ID];
        if (!name || !id)
            continue;
        // Compared over the attribute's length, NUL included: exact names only.
        if (size_t(nla_len(name)) == want && std::memcmp(nla_data(name), q->name, want) == 0) {
            q->id = int32_t(nla_get_u32(id));
            break;
        }
    }
    return NL_SKIP;
}

int32_t resolve_group(const wlanif_family_node *node, const char *group)
{
    group_query q{node->family, group, group_not_found};
    if (!wlanif_ctrl_chan && wlanifNetlinkCtrlInit() < 0)
        return group_not_found;
    request_ptr req(wlanifNlRequestNew(wlanif_ctrl_chan->ctrl_id, CTRL_CMD_GETFAMILY, 0));
    if (!req || nla_put_string(req->msg, CTRL_ATTR_FAMILY_NAME, node->family) < 0)
        return group_not_found;
    wlanifNlExchange(req.get(), nlMcastGroupReply, &q);
    return q.id;
}

int no_seq_check(nl_msg *, void *)
{
    return NL_OK;
}

int nlEventMessage(nl_msg *msg, void *arg)
{
    auto *sub = static_cast<wlanif_event_sub *>(arg);
    nlattr *tb[WLANIF_ATTR_MAX + 1];
    if (wlanifNlParse(msg, tb) < 0 || !sub->event_cb)
        return NL_SKIP;
    const char *ifname = attr_text(tb[WLANIF_ATTR_IFNAME]);
    if (!ifname)
        return NL_SKIP;
    nlattr *name = sub->name_attr > 0 && sub->name_attr <= WLANIF_ATTR_MAX ? tb[sub->name_attr]
                                                                          : nullptr;
    nlattr *data = sub->data_attr > 0 && sub->data_attr <= WLANIF_ATTR_MAX ? tb[sub->data_attr]
                                                                          : nullptr;
    if (!name && !data)
        return NL_SKIP;
    const char *event = attr_text(name);
    if (name && !event)
        return NL_SKIP;
    sub->event_cb(ifname, event, data ? nla_data(data) : nullptr, data ? nla_len(data) : 0);
    return NL_SKIP;
}

void wlanifEventRead(uloop_fd *u, unsigned int)
{
    auto *sub = reinterpret_cast<wlanif_event_sub *>(u);
    sub->reading = true;
    nl_recvmsgs(sub->sock, sub->cb);
    sub->reading = false;
    // A callback that closed the library must not pull the record from
    // under the receive that called it.
    if (sub->released)
        sub_free(sub);
}

} // namespace

void event_release()
{
    wlanif_event_sub *sub = subscription;
    subscription = nullptr;
    if (sub && sub->reading) {
        sub->event_cb = nullptr;
        sub->released = true;
        return;
    }
    sub_free(sub);
}

extern "C" {

wlanif_event_sub *wlanifNetlinkCbInit(const char *group)
{
    auto *sub = static_cast<wlanif_event_sub *>(std::calloc(1, sizeof(wlanif_event_sub)));
    if (!sub)
        return nullptr;
    sub->watch.fd = -1;
    sub->sock = nl_socket_alloc();
    if (!sub->sock || genl_connect(sub->sock) < 0) {
        sub_free(sub);
        return nullptr;
    }
    int one = 1;
    setsockopt(nl_socket_get_fd(sub->sock), SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
    nl_socket_enable_msg_peek(sub->sock);
    // Read on readiness only: a message flagged as part of a multipart
    // answer must not make the read wait for more inside the loop.
    nl_socket_set_nonblocking(sub->sock);

    sub->cb = nl_cb_alloc(NL_CB_DEFAULT);
    if (!sub->cb) {
        sub_free(sub);
        return nullptr;
    }
    nl_cb_set(sub->cb, NL_CB_MSG_IN, NL_CB_CUSTOM, from_kernel, nullptr);
    nl_cb_set(sub->cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, no_seq_check, nullptr);
    nl_cb_set(sub->cb, NL_CB_VALID, NL_CB_CUSTOM, nlEventMessage, sub);

    for (wlanif_list *p = family_list.next; p != &family_list; p = p->next) {
        if (!group)
            continue;
        int32_t id = resolve_group(reinterpret_cast<wlanif_family_node *>(p), group);
        if (id > 0)
            nl_socket_add_membership(sub->sock, id);
    }

    sub->watch.fd = nl_socket_get_fd(sub->sock);
    sub->watch.cb = wlanifEventRead;
    uloop_fd_add(&sub->watch, ULOOP_READ);
    return sub;
}

int wlanifNetlinkEvCbSet(wlanif_event_cb cb)
{
    if (subscription)
        return 0;
    wlanif_event_sub *sub = wlanifNetlinkCbInit("event");
    if (!sub)
        return -1;
    subscription = sub;
    sub->event_cb = cb;
    sub->name_attr = WLANIF_ATTR_EVENT_NAME;
    sub->data_attr = WLANIF_ATTR_DATA;
    return 0;
}

} // extern "C"
