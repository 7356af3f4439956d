// SPDX-License-Identifier: MIT
// libnimbo's reply handlers and its message parser on arbitrary
// generic-netlink messages, as libnl hands them over: a dump of up to eight
// messages into one reply context, whose output area is exactly cap bytes.
#include <linux/netlink.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "nl_internal.h"

namespace {

constexpr wlanif_reply_handler handlers[] = {
    nlReplyMac, nlReplyBytes, nlReplyAppend, nlReplyU32,
    nlReplyMacText, nlReplyBestBssid, nlReplySkip,
};

// One message: a netlink header whose length matches what arrived, then
// the input's generic-netlink header and attributes.
nl_msg *message(const std::string &payload, uint16_t type, uint16_t flags)
{
    std::vector<uint8_t> raw(NLMSG_HDRLEN + payload.size());
    auto *h = reinterpret_cast<nlmsghdr *>(raw.data());
    h->nlmsg_len = static_cast<uint32_t>(raw.size());
    h->nlmsg_type = type;
    h->nlmsg_flags = flags;
    std::memcpy(raw.data() + NLMSG_HDRLEN, payload.data(), payload.size());
    return nlmsg_convert(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const wlanif_reply_handler handler =
        handlers[in.take<uint8_t>() % (sizeof handlers / sizeof handlers[0])];
    const int attr = in.take<uint8_t>() % (WLANIF_ATTR_MAX + 2);
    const int cap = in.take<uint16_t>() % 1024;
    const int stride = in.take<uint8_t>();

    // malloc'ed at its exact size, so a copy past cap is an overflow.
    void *buf = std::malloc(cap ? static_cast<size_t>(cap) : 1);
    wlanif_reply_ctx ctx = reply_ctx(buf, attr, cap, stride);
    for (int i = 0; i < 8 && in.left(); i++) {
        const uint16_t type = in.take<uint16_t>();
        const uint16_t flags = in.take<uint16_t>();
        nl_msg *msg = message(in.text(), type, flags);
        if (!msg)
            break;
        nlattr *tb[WLANIF_ATTR_MAX + 1];
        wlanifNlParse(msg, tb);
        handler(msg, &ctx);
        nlmsg_free(msg);
        if (ctx.len < 0 || ctx.len > cap || ctx.count < 0 ||
            (stride && static_cast<long>(ctx.count) * stride > cap))
            __builtin_trap();
    }
    std::free(buf);
    return 0;
}
