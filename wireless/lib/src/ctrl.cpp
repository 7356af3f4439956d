// SPDX-License-Identifier: MIT
// Control channel, family cache and interface mapping.
#include "nl_internal.h"

#include <netlink/errno.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <glob.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int siocgiwname = 0x8B01;

// Wireless-extensions request block: interface name, then the driver's
// 16-byte answer.
struct iw_name_request {
    char ifname[16];
    char name[16];
};
static_assert(sizeof(iw_name_request) == 32);

int ioctl_sock = -1;

// Copies at most n bytes of a text into a zero-filled field.
void copy_field(char *dst, const char *src, size_t n)
{
    std::memcpy(dst, src, strnlen(src, n));
}

void copy_name(char (&dst)[16], const char *src)
{
    copy_field(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

void list_insert_head(wlanif_list *node)
{
    node->next = family_list.next;
    node->prev = &family_list;
    family_list.next->prev = node;
    family_list.next = node;
}

// The controller's attributes this library reads; a reply that breaks the
// policy (an unterminated name, a short id) is not used.
constexpr auto ctrl_policy = [] {
    std::array<nla_policy, CTRL_ATTR_MAX + 1> p{};
    p[CTRL_ATTR_FAMILY_ID].type = NLA_U16;
    p[CTRL_ATTR_FAMILY_NAME].type = NLA_STRING;
    p[CTRL_ATTR_MCAST_GROUPS].type = NLA_NESTED;
    return p;
}();

constexpr int lookup_version = 1;

struct family_id_query {
    const char *family;
    int32_t id;
};

int family_id_reply(nl_msg *msg, void *arg)
{
    auto *q = static_cast<family_id_query *>(arg);
    nlattr *tb[CTRL_ATTR_MAX + 1];
    if (ctrl_parse(msg, tb) == 0 && ctrl_answers(tb, q->family) && tb[CTRL_ATTR_FAMILY_ID])
        q->id = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
    return NL_SKIP;
}

void free_family_list()
{
    wlanif_list *p = family_list.next;
    while (p != &family_list) {
        wlanif_list *next = p->next;
        std::free(p);
        p = next;
    }
    family_list.next = &family_list;
    family_list.prev = &family_list;
}

} // namespace

wlanif_ctrl *wlanif_ctrl_chan = nullptr;
int wlanif_exchange_timeout_ms = default_exchange_timeout_ms;

void ctrl_drop()
{
    if (!wlanif_ctrl_chan)
        return;
    nl_socket_free(wlanif_ctrl_chan->sock);
    std::free(wlanif_ctrl_chan);
    wlanif_ctrl_chan = nullptr;
}

void set_recv_timeout(nl_sock *sock, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(nl_socket_get_fd(sock), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A failed set-up releases only the half-made channel: the channel is also
// re-created while callers hold cache nodes (a request for a cached
// interface, the walk of the event subscription), so the cache and the
// subscription stay until wlanifNetlinkClose.
int wlanifNetlinkCtrlInit()
{
    auto *ctrl = static_cast<wlanif_ctrl *>(std::calloc(1, sizeof(wlanif_ctrl)));
    if (!ctrl)
        return -ENOMEM;
    wlanif_ctrl_chan = ctrl;

    ctrl->sock = nl_socket_alloc();
    if (!ctrl->sock) {
        ctrl_drop();
        return -ENOMEM;
    }
    if (genl_connect(ctrl->sock) < 0) {
        ctrl_drop();
        return -ENOLINK;
    }
    // Replies larger than a page (oversized records, packed dumps) are
    // received whole instead of cut by the socket layer.
    nl_socket_enable_msg_peek(ctrl->sock);
    set_recv_timeout(ctrl->sock, wlanif_exchange_timeout_ms);

    // The controller answers under its fixed id, also for its own name.
    ctrl->ctrl_id = GENL_ID_CTRL;
    int32_t id = ctrl_resolve("nlctrl");
    // An exchange that did not end dropped the channel already.
    if (!wlanif_ctrl_chan || id < 0) {
        ctrl_drop();
        return -ENOENT;
    }
    wlanif_ctrl_chan->ctrl_id = id;
    return 0;
}

int ctrl_parse(nl_msg *msg, nlattr *tb[CTRL_ATTR_MAX + 1])
{
    std::fill_n(tb, CTRL_ATTR_MAX + 1, nullptr);
    return genlmsg_parse(nlmsg_hdr(msg), 0, tb, CTRL_ATTR_MAX, ctrl_policy.data());
}

bool ctrl_answers(nlattr *const tb[CTRL_ATTR_MAX + 1], const char *family)
{
    // The policy made the name a terminated text.
    nlattr *name = tb[CTRL_ATTR_FAMILY_NAME];
    return name && std::strcmp(static_cast<const char *>(nla_data(name)), family) == 0;
}

// The sequence check of the exchange keeps out answers to other requests
// on this socket; the name check those to a request of the same number on
// a dropped one. Without an answer the id stays unknown.
int32_t ctrl_resolve(const char *family)
{
    family_id_query q{family, -NLE_OBJ_NOTFOUND};
    if (!wlanif_ctrl_chan)
        return q.id;
    request_ptr req(
        wlanifNlRequestNew(wlanif_ctrl_chan->ctrl_id, CTRL_CMD_GETFAMILY, 0, lookup_version));
    if (!req || nla_put_string(req->msg, CTRL_ATTR_FAMILY_NAME, family) < 0)
        return -NLE_NOMEM;
    wlanifNlExchange(req.get(), family_id_reply, &q);
    return q.id;
}

wlanif_family_node *wlanifFamilyLookup(const char *ifname)
{
    for (wlanif_list *p = family_list.next; p != &family_list; p = p->next) {
        auto *node = reinterpret_cast<wlanif_family_node *>(p);
        if (std::strcmp(node->ifname, ifname) == 0)
            return node;
    }

    if (!wlanif_ctrl_chan && wlanifNetlinkCtrlInit() < 0)
        return nullptr;

    iw_name_request req{};
    copy_field(req.ifname, ifname, sizeof req.ifname);
    if (wlanif_ioctl(siocgiwname, &req) < 0)
        return nullptr;
    // The answer need not be terminated inside its field; keep 15 characters.
    req.name[sizeof req.name - 1] = '\0';

    int32_t id = ctrl_resolve(req.name);

    auto *node = static_cast<wlanif_family_node *>(std::calloc(1, sizeof(wlanif_family_node)));
    if (!node)
        return nullptr;
    copy_name(node->ifname, ifname);
    copy_name(node->family, req.name);
    node->family_id = id;
    list_insert_head(&node->link);
    return node;
}

extern "C" {

wlanif_list family_list = {&family_list, &family_list};

int wlanif_ioctl(int request, void *arg)
{
    if (ioctl_sock == -1) {
        ioctl_sock = socket(AF_INET, SOCK_DGRAM, 0);
        if (ioctl_sock >= 0) {
            int fl = fcntl(ioctl_sock, F_GETFD);
            if (fl >= 0)
                fcntl(ioctl_sock, F_SETFD, fl | FD_CLOEXEC);
        }
    }
    return ioctl(ioctl_sock, request, arg);
}

const char *wlanifIfnameToFamilyName(const char *ifname)
{
    if (!ifname)
        return nullptr;
    wlanif_family_node *node = wlanifFamilyLookup(ifname);
    return node ? node->family : nullptr;
}

void netlink_probe(void)
{
    glob_t g{};
    if (glob("/sys/class/net/*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) {
            const char *slash = std::strrchr(g.gl_pathv[i], '/');
            if (slash)
                wlanifIfnameToFamilyName(slash + 1);
        }
    }
    globfree(&g);
}

void wlanifNetlinkClose(void)
{
    ctrl_drop();
    free_family_list();
    event_release();
}

} // extern "C"
