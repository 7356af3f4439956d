// SPDX-License-Identifier: MIT
// Control channel, family cache and interface mapping.
#include "nl_internal.h"

#include <netlink/genl/ctrl.h>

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

constexpr int kSiocgiwname = 0x8B01;

// Wireless-extensions request block: interface name, then the driver's
// 16-byte answer.
struct IwNameRequest {
    char ifname[16];
    char name[16];
};
static_assert(sizeof(IwNameRequest) == 32);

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
int wlanif_exchange_timeout_ms = kExchangeTimeoutMs;

void wlanifCtrlDrop()
{
    if (!wlanif_ctrl_chan)
        return;
    nl_socket_free(wlanif_ctrl_chan->sock);
    std::free(wlanif_ctrl_chan);
    wlanif_ctrl_chan = nullptr;
}

void wlanifSetRecvTimeout(nl_sock *sock, int ms)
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
        wlanifCtrlDrop();
        return -ENOMEM;
    }
    if (genl_connect(ctrl->sock) < 0) {
        wlanifCtrlDrop();
        return -ENOLINK;
    }
    // Replies larger than a page (oversized records, packed dumps) are
    // received whole instead of cut by the socket layer.
    nl_socket_enable_msg_peek(ctrl->sock);
    // The controller queries libnl runs itself are bounded as our own.
    wlanifSetRecvTimeout(ctrl->sock, wlanif_exchange_timeout_ms);

    ctrl->ctrl_id = genl_ctrl_resolve(ctrl->sock, "nlctrl");
    if (ctrl->ctrl_id < 0) {
        wlanifCtrlDrop();
        return -ENOENT;
    }
    return 0;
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

    IwNameRequest req{};
    copy_field(req.ifname, ifname, sizeof req.ifname);
    if (wlanif_ioctl(kSiocgiwname, &req) < 0)
        return nullptr;
    // The answer need not be terminated inside its field; keep 15 characters.
    req.name[sizeof req.name - 1] = '\0';

    int id = genl_ctrl_resolve(wlanif_ctrl_chan->sock, req.name);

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
    wlanifCtrlDrop();
    free_family_list();
    wlanifEventRelease();
}

} // extern "C"
