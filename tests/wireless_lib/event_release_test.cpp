// SPDX-License-Identifier: MIT
// An event callback that closes the library while the read that called it
// still dispatches: the subscription is freed only once the read returns.
// libnl's dispatch is interposed to hand over made-up events (under
// AddressSanitizer any use of the freed record fails the test).
#include "cb_record.h"
#include "nl_internal.h"

#include <libubox/uloop.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <dlfcn.h>

namespace {

uloop_fd *last_watch = nullptr;
int fake_events = 0;  // > 0: the next receive dispatches this many events

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

nl_msg *event_message()
{
    nl_msg *msg = nlmsg_alloc();
    genlmsg_put(msg, 0, 0, 0x20, 0, 0, 0, 0);
    nla_put_string(msg, WLANIF_ATTR_IFNAME, "wlan0");
    nla_put_string(msg, WLANIF_ATTR_EVENT_NAME, "sta_disassoc");
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    nla_put(msg, WLANIF_ATTR_DATA, sizeof mac, mac);
    return msg;
}

} // namespace

extern "C" int nl_recvmsgs(nl_sock *sk, nl_cb *cb)
{
    static auto real = next<int (*)(nl_sock *, nl_cb *)>("nl_recvmsgs");
    if (fake_events <= 0)
        return real(sk, cb);
    auto [handler, arg] = cb_record::installed(cb, NL_CB_VALID);
    for (; fake_events > 0; fake_events--) {
        nl_msg *msg = event_message();
        handler(msg, arg);
        nlmsg_free(msg);
    }
    return 0;
}

extern "C" int uloop_fd_add(uloop_fd *fd, unsigned int flags)
{
    static auto real = next<int (*)(uloop_fd *, unsigned int)>("uloop_fd_add");
    last_watch = fd;
    return real(fd, flags);
}

namespace {

int events_seen = 0;

int close_on_event(const char *, const char *, const void *, int)
{
    events_seen++;
    wlanifNetlinkClose();
    return 0;
}

TEST(EventRelease, CallbackClosingTheLibraryEndsTheReadSafely)
{
    wlanifNetlinkClose();
    ASSERT_EQ(uloop_init(), 0);
    last_watch = nullptr;
    // No family cached: the subscription joins nothing and asks nothing.
    ASSERT_EQ(wlanifNetlinkEvCbSet(close_on_event), 0);
    ASSERT_NE(last_watch, nullptr);
    events_seen = 0;
    fake_events = 2;
    last_watch->cb(last_watch, ULOOP_READ);
    EXPECT_EQ(events_seen, 1) << "no event after the library was closed";
    // A new subscription starts afresh.
    EXPECT_EQ(wlanifNetlinkEvCbSet(close_on_event), 0);
    wlanifNetlinkClose();
    uloop_done();
}

} // namespace
