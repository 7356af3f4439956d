// SPDX-License-Identifier: MIT
// Family look-ups on the controller: an answer counts only for the request
// and the family it belongs to. Hand-built replies, and the host kernel's
// own controller behind messages left unread on the control socket.
#include "nl_internal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct CtrlReply {
    nl_msg *msg = nlmsg_alloc();
    CtrlReply(const std::optional<std::vector<char>> &name, std::optional<uint16_t> id)
    {
        genlmsg_put(msg, 0, 0, GENL_ID_CTRL, 0, 0, CTRL_CMD_NEWFAMILY, 2);
        if (id)
            nla_put_u16(msg, CTRL_ATTR_FAMILY_ID, *id);
        if (name)
            nla_put(msg, CTRL_ATTR_FAMILY_NAME, int(name->size()), name->data());
    }
    ~CtrlReply() { nlmsg_free(msg); }
    CtrlReply(const CtrlReply &) = delete;
    CtrlReply &operator=(const CtrlReply &) = delete;
};

std::vector<char> text(const std::string &s, bool nul = true)
{
    std::vector<char> v(s.begin(), s.end());
    if (nul)
        v.push_back('\0');
    return v;
}

TEST(CtrlReply, AnswersOnlyForTheFamilyItNames)
{
    struct Case {
        const char *what;
        std::optional<std::vector<char>> name;
        bool parses;
        bool answers;
    } cases[] = {
        {"its own family", text("nimbo_wifi_fam1"), true, true},
        {"another family", text("nimbo_wifi_fam0"), true, false},
        {"a longer name", text("nimbo_wifi_fam10"), true, false},
        {"a prefix", text("nimbo_wifi_fam"), true, false},
        {"no name", std::nullopt, true, false},
        {"an unterminated name", text("nimbo_wifi_fam1", false), false, false},
    };
    for (const Case &c : cases) {
        CtrlReply r(c.name, 0x21);
        nlattr *tb[CTRL_ATTR_MAX + 1];
        EXPECT_EQ(ctrl_parse(r.msg, tb) == 0, c.parses) << c.what;
        EXPECT_EQ(c.parses && ctrl_answers(tb, "nimbo_wifi_fam1"), c.answers) << c.what;
    }
}

TEST(CtrlReply, ShortFamilyIdBreaksThePolicy)
{
    CtrlReply r(text("nlctrl"), std::nullopt);
    uint8_t one = 1;
    nla_put(r.msg, CTRL_ATTR_FAMILY_ID, 1, &one);
    nlattr *tb[CTRL_ATTR_MAX + 1];
    EXPECT_LT(ctrl_parse(r.msg, tb), 0);
}

class CtrlResolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlanifNetlinkClose();
        ASSERT_EQ(wlanifNetlinkCtrlInit(), 0);
        ASSERT_EQ(wlanif_ctrl_chan->ctrl_id, GENL_ID_CTRL);
    }
    void TearDown() override { wlanifNetlinkClose(); }

    // A family query whose answer stays in the socket, as a stray (under a
    // sequence number of its own).
    static void leave_answer(const char *family)
    {
        static uint32_t seq = 1;
        nl_msg *msg = nlmsg_alloc();
        genlmsg_put(msg, NL_AUTO_PORT, seq++, GENL_ID_CTRL, 0, 0, CTRL_CMD_GETFAMILY, 1);
        nla_put_string(msg, CTRL_ATTR_FAMILY_NAME, family);
        EXPECT_GE(nl_send_auto(wlanif_ctrl_chan->sock, msg), 0);
        nlmsg_free(msg);
    }
};

TEST_F(CtrlResolve, KnownAndUnknownFamilies)
{
    EXPECT_EQ(ctrl_resolve("nlctrl"), GENL_ID_CTRL);
    EXPECT_LT(ctrl_resolve("nimbo_no_family"), 0);
    // A refusal is an answer: the channel stays and answers again.
    ASSERT_NE(wlanif_ctrl_chan, nullptr);
    EXPECT_EQ(ctrl_resolve("nlctrl"), GENL_ID_CTRL);
}

TEST_F(CtrlResolve, StrayAnswersAreSkipped)
{
    // An error and an answer with acknowledgements, for other requests.
    leave_answer("nimbo_no_family");
    leave_answer("nlctrl");
    EXPECT_LT(ctrl_resolve("nimbo_no_family2"), 0);
    leave_answer("nlctrl");
    leave_answer("nimbo_no_family");
    EXPECT_EQ(ctrl_resolve("nlctrl"), GENL_ID_CTRL);
    EXPECT_NE(wlanif_ctrl_chan, nullptr);
}

} // namespace
