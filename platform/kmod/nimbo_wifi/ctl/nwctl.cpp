// SPDX-License-Identifier: GPL-2.0
#include "nwctl.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <cstring>
#include <iterator>

namespace nwctl {

// Talks to the driver's test-control family over generic netlink and builds and parses the
// attribute bytes that its commands carry. The Client constructor opens the socket and resolves
// the family id, which every later call needs. Each command method packs its arguments into id and
// bytes pairs and passes them to Client::request, which sends one message and waits for the
// kernel's ack or error. Only state() also passes a State, which on_state fills from the reply
// that precedes the ack. One request is finished before the next starts, so a Client holds no
// queue.
std::optional<int> mode_of(const std::string &text)
{
    // The position in this array is the mode's number, so the order matters: "twice" and "2" both
    // give 2, while "02" matches nothing.
    static const char *const names[] = {"normal",    "wrong_seq", "twice",     "multi",
                                        "pos_error", "trunc_msg", "trunc_err", "trunc_attr"};
    static_assert(std::size(names) == NIMBO_WIFI_MODE_MAX + 1);
    for (size_t i = 0; i < std::size(names); i++)
        if (text == names[i] || text == std::to_string(i))
            return int(i);
    return std::nullopt;
}

Bytes u32(uint32_t v)
{
    // The value is copied in host byte order, as netlink integers are passed.
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

Bytes text(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes encode(const std::vector<Attr> &attrs)
{
    Bytes out;
    for (const Attr &a : attrs) {
        // nla_len counts header and payload without padding, while the buffer grows by the aligned
        // size. A 5-byte payload gives nla_len 9 and takes 12 bytes, the last 3 zero.
        nlattr hdr{uint16_t(NLA_HDRLEN + a.bytes.size()), uint16_t(a.id)};
        size_t at = out.size();
        out.resize(at + NLA_ALIGN(hdr.nla_len), 0);
        std::memcpy(out.data() + at, &hdr, sizeof hdr);
        std::memcpy(out.data() + at + NLA_HDRLEN, a.bytes.data(), a.bytes.size());
    }
    return out;
}

std::vector<Attr> decode(const Bytes &payload)
{
    std::vector<Attr> out;
    size_t at = 0;
    while (at + NLA_HDRLEN <= payload.size()) {
        nlattr hdr;
        std::memcpy(&hdr, payload.data() + at, sizeof hdr);
        // A length below the header size would stall or reverse the walk, and one past the end
        // would read outside the payload. Parsing stops there and the attributes found so far are
        // returned.
        if (hdr.nla_len < NLA_HDRLEN || at + hdr.nla_len > payload.size())
            break;
        const uint8_t *p = payload.data() + at + NLA_HDRLEN;
        // The mask removes the nested and byte-order flag bits, so id is the plain attribute
        // number.
        out.push_back({hdr.nla_type & NLA_TYPE_MASK, Bytes(p, p + hdr.nla_len - NLA_HDRLEN)});
        at += NLA_ALIGN(hdr.nla_len);
    }
    return out;
}

Client::Client()
{
    sock_ = nl_socket_alloc();
    // On failure family_ keeps its -1, so ok() is false and request() refuses to send.
    if (!sock_ || genl_connect(sock_) < 0)
        return;
    // Peeking lets libnl size its receive buffer to the message, since a state reply can carry a
    // large item.
    nl_socket_enable_msg_peek(sock_);
    family_ = genl_ctrl_resolve(sock_, NIMBO_WIFI_CTL_FAMILY);
}

Client::~Client()
{
    nl_socket_free(sock_);
}

namespace {

uint32_t get_u32(nlattr *a)
{
    // A missing or short attribute reads as 0, as the per-command counters do when state() names
    // no command.
    return a && nla_len(a) >= 4 ? nla_get_u32(a) : 0;
}

Bytes get_bytes(nlattr *a)
{
    auto *p = static_cast<const uint8_t *>(nla_data(a));
    return Bytes(p, p + nla_len(a));
}

int on_state(nl_msg *msg, void *arg)
{
    auto *st = static_cast<State *>(arg);
    nlattr *tb[NWCTL_A_MAX + 1];
    if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, NWCTL_A_MAX, nullptr) < 0)
        return NL_SKIP;
    if (tb[NWCTL_A_IFNAME])
        st->ifname = nla_get_string(tb[NWCTL_A_IFNAME]);
    if (tb[NWCTL_A_FAMILY])
        st->family = nla_get_string(tb[NWCTL_A_FAMILY]);
    st->family_id = get_u32(tb[NWCTL_A_FAMILY_ID]);
    st->ioctl_count = get_u32(tb[NWCTL_A_IOCTL_COUNT]);
    st->req_total = get_u32(tb[NWCTL_A_REQ_TOTAL]);
    st->req_count = get_u32(tb[NWCTL_A_REQ_COUNT]);
    st->last_flags = get_u32(tb[NWCTL_A_LAST_FLAGS]);
    st->item_count = get_u32(tb[NWCTL_A_ITEM_COUNT]);
    if (tb[NWCTL_A_LAST_ATTRS])
        st->last_attrs = get_bytes(tb[NWCTL_A_LAST_ATTRS]);
    // data stays unset when the driver has no such item, which differs from an item of zero
    // length.
    if (tb[NWCTL_A_DATA])
        st->data = get_bytes(tb[NWCTL_A_DATA]);
    return NL_SKIP;
}

int on_error(sockaddr_nl *, nlmsgerr *err, void *arg)
{
    *static_cast<int *>(arg) = err->error;
    return NL_STOP;
}

int on_ack(nl_msg *, void *arg)
{
    *static_cast<int *>(arg) = 0;
    return NL_STOP;
}

} // namespace

int Client::request(int cmd, const std::vector<std::pair<int, Bytes>> &attrs, State *out)
{
    if (!ok())
        return -1;
    nl_msg *msg = nlmsg_alloc_size(NIMBO_WIFI_MAX_DATA + 4096);
    if (!msg)
        return -1;
    genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family_, 0, 0, uint8_t(cmd), 1);
    for (const auto &[id, bytes] : attrs)
        nla_put(msg, id, int(bytes.size()), bytes.data());
    int err = nl_send_auto(sock_, msg);
    nlmsg_free(msg);
    if (err < 0)
        return err;
    nl_cb *cb = nl_cb_clone(nl_socket_get_cb(sock_));
    if (!cb)
        return -1;
    // 1 means no answer yet; on_ack stores 0 and on_error the kernel's code.
    int status = 1;
    if (out)
        nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, on_state, out);
    nl_cb_err(cb, NL_CB_CUSTOM, on_error, &status);
    nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, on_ack, &status);
    // The reply and its ack can arrive in separate receives, so the loop runs until status is
    // settled. The limit of 64 keeps a stream of other messages from holding it forever.
    for (int n = 0; status > 0 && n < 64; n++)
        if (nl_recvmsgs(sock_, cb) < 0 && status > 0)
            break;
    nl_cb_put(cb);
    return status > 0 ? -1 : status;
}

int Client::reset(int iface)
{
    // Leaving out the interface attribute makes the driver reset all its interfaces.
    if (iface < 0)
        return request(NWCTL_CMD_RESET, {}, nullptr);
    return request(NWCTL_CMD_RESET, {{NWCTL_A_IF, u32(uint32_t(iface))}}, nullptr);
}

int Client::add_item(int iface, int cmd, int attr, const Bytes &data)
{
    return request(NWCTL_CMD_ADD_ITEM,
                   {{NWCTL_A_IF, u32(uint32_t(iface))},
                    {NWCTL_A_CMD, u32(uint32_t(cmd))},
                    {NWCTL_A_ATTR, u32(uint32_t(attr))},
                    {NWCTL_A_DATA, data}},
                   nullptr);
}

int Client::clear_items(int iface, int cmd)
{
    return request(NWCTL_CMD_CLEAR_ITEMS,
                   {{NWCTL_A_IF, u32(uint32_t(iface))}, {NWCTL_A_CMD, u32(uint32_t(cmd))}},
                   nullptr);
}

int Client::set_error(int iface, int cmd, int err)
{
    return request(NWCTL_CMD_SET_ERROR,
                   {{NWCTL_A_IF, u32(uint32_t(iface))},
                    {NWCTL_A_CMD, u32(uint32_t(cmd))},
                    {NWCTL_A_ERRNO, u32(uint32_t(err))}},
                   nullptr);
}

int Client::set_mode(int iface, int cmd, int mode, int err)
{
    return request(NWCTL_CMD_SET_MODE,
                   {{NWCTL_A_IF, u32(uint32_t(iface))},
                    {NWCTL_A_CMD, u32(uint32_t(cmd))},
                    {NWCTL_A_MODE, u32(uint32_t(mode))},
                    {NWCTL_A_ERRNO, u32(uint32_t(err))}},
                   nullptr);
}

int Client::set_iwname(int iface, const std::optional<Bytes> &name)
{
    std::vector<std::pair<int, Bytes>> attrs{{NWCTL_A_IF, u32(uint32_t(iface))}};
    // No name sends no data attribute and brings back the family name as the answer; an empty name
    // is sent and sets an empty one.
    if (name)
        attrs.push_back({NWCTL_A_DATA, *name});
    return request(NWCTL_CMD_SET_IWNAME, attrs, nullptr);
}

int Client::emit(int iface, int group, const Bytes &attrs, uint32_t count)
{
    std::vector<std::pair<int, Bytes>> req{{NWCTL_A_IF, u32(uint32_t(iface))},
                                           {NWCTL_A_GROUP, u32(uint32_t(group))},
                                           {NWCTL_A_DATA, attrs}};
    // The driver takes a missing count as 1. A count of 0 is sent and emits nothing.
    if (count != 1)
        req.push_back({NWCTL_A_COUNT, u32(count)});
    return request(NWCTL_CMD_EMIT, req, nullptr);
}

std::optional<State> Client::state(int iface, int cmd, int attr)
{
    std::vector<std::pair<int, Bytes>> attrs{{NWCTL_A_IF, u32(uint32_t(iface))}};
    // Each selector adds detail: the command brings its counters and last request, and the
    // attribute with it brings the item's data.
    if (cmd >= 0)
        attrs.push_back({NWCTL_A_CMD, u32(uint32_t(cmd))});
    if (attr >= 0)
        attrs.push_back({NWCTL_A_ATTR, u32(uint32_t(attr))});
    State st;
    if (request(NWCTL_CMD_GET_STATE, attrs, &st) < 0)
        return std::nullopt;
    return st;
}

} // namespace nwctl
