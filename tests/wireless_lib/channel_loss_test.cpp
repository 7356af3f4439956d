// SPDX-License-Identifier: MIT
// Losing the control channel, or failing to re-create it, while callers and
// walks hold cache nodes: libnl calls interposed to fail on demand (under
// AddressSanitizer any read of a freed node fails the test).
#include "ctrl_query.h"
#include "nl_internal.h"

#include <libubox/uloop.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

int fail_nlctrl = 0;     // the next n look-ups of "nlctrl" fail
int nlctrl_resolves = 0;
int connects = 0;

} // namespace

// The test's definitions take precedence over libnl's for libnimbo's calls.
extern "C" int nl_send_auto(nl_sock *sk, nl_msg *msg)
{
    static auto real =
        reinterpret_cast<int (*)(nl_sock *, nl_msg *)>(dlsym(RTLD_NEXT, "nl_send_auto"));
    int version = -1;
    if (ctrl_query::family_of(msg, &version) == "nlctrl" && version == ctrl_query::kIdLookup) {
        nlctrl_resolves++;
        if (fail_nlctrl > 0) {
            fail_nlctrl--;
            return -NLE_NOMEM;
        }
    }
    return real(sk, msg);
}

extern "C" int genl_connect(nl_sock *sk)
{
    static auto real = reinterpret_cast<int (*)(nl_sock *)>(dlsym(RTLD_NEXT, "genl_connect"));
    connects++;
    return real(sk);
}

namespace {

int ignore_event(const char *, const char *, const void *, int)
{
    return 0;
}

class ChannelLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlanifNetlinkClose();
        ASSERT_EQ(uloop_init(), 0);
        fail_nlctrl = 0;
    }
    void TearDown() override
    {
        wlanifNetlinkClose();
        uloop_done();
        fail_nlctrl = 0;
    }

    // Cached interfaces as discovery leaves them, without a control channel
    // (as after a dropped exchange).
    static void cache(int n)
    {
        for (int i = 0; i < n; i++) {
            auto *node = static_cast<wlanif_family_node *>(std::calloc(1, sizeof(wlanif_family_node)));
            std::snprintf(node->ifname, sizeof node->ifname, "wlt%d", i % 100);
            std::snprintf(node->family, sizeof node->family, "nofam_%d", i % 100);
            node->family_id = 0x7f00 + i;
            node->link.next = family_list.next;
            node->link.prev = &family_list;
            family_list.next->prev = &node->link;
            family_list.next = &node->link;
        }
    }

    static std::vector<std::string> cached()
    {
        std::vector<std::string> names;
        for (wlanif_list *p = family_list.next; p != &family_list && names.size() < 16; p = p->next)
            names.push_back(reinterpret_cast<wlanif_family_node *>(p)->ifname);
        return names;
    }
};

TEST_F(ChannelLoss, SubscriptionWalkSurvivesChannelThatCannotBeRecreated)
{
    cache(4);
    ASSERT_EQ(wlanif_ctrl_chan, nullptr);
    fail_nlctrl = 100;
    EXPECT_EQ(wlanifNetlinkEvCbSet(ignore_event), 0);
    EXPECT_EQ(nlctrl_resolves > 0, true);
    EXPECT_EQ(cached(), (std::vector<std::string>{"wlt3", "wlt2", "wlt1", "wlt0"}));
    EXPECT_EQ(wlanif_ctrl_chan, nullptr);
}

TEST_F(ChannelLoss, FailedRecreateInRequestKeepsCacheAndSubscription)
{
    cache(2);
    fail_nlctrl = 100;
    ASSERT_EQ(wlanifNetlinkEvCbSet(ignore_event), 0);
    const char *family = wlanifIfnameToFamilyName("wlt1");
    ASSERT_NE(family, nullptr);

    uint32_t channel = 0xDEAD;
    EXPECT_EQ(netlinkGetChannel("wlt1", &channel), -1);
    EXPECT_EQ(netlinkSetMeshBackhaul("wlt0", 1), -1);
    EXPECT_EQ(channel, 0xDEADu);
    // The family text handed out stays valid until wlanifNetlinkClose.
    EXPECT_STREQ(family, "nofam_1");
    EXPECT_EQ(cached(), (std::vector<std::string>{"wlt1", "wlt0"}));
    // Still subscribed: a second subscription opens no socket.
    int before = connects;
    EXPECT_EQ(wlanifNetlinkEvCbSet(ignore_event), 0);
    EXPECT_EQ(connects, before);
}

TEST_F(ChannelLoss, ChannelComesBackAfterFailedSetups)
{
    cache(1);
    fail_nlctrl = 1;
    uint32_t channel = 0;
    EXPECT_EQ(netlinkGetChannel("wlt0", &channel), -1);
    EXPECT_EQ(wlanif_ctrl_chan, nullptr);
    // The next request sets up a channel again (the made-up family then
    // fails the request itself).
    EXPECT_EQ(netlinkGetChannel("wlt0", &channel), -1);
    EXPECT_NE(wlanif_ctrl_chan, nullptr);
    EXPECT_EQ(cached(), std::vector<std::string>{"wlt0"});
}

} // namespace
