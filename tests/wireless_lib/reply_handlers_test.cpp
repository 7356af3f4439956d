// SPDX-License-Identifier: MIT
// Reply handlers on hand-built generic-netlink messages.
#include "nl_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

extern "C" size_t wlanif_header_c_sizes(void);

namespace {

struct Attr {
    int id;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> text(const std::string &s, bool nul = true)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (nul)
        v.push_back(0);
    return v;
}

// A reply message as the driver sends it.
struct Reply {
    nl_msg *msg = nlmsg_alloc_size(65536);
    explicit Reply(const std::vector<Attr> &attrs)
    {
        genlmsg_put(msg, 0, 0, 0x20, 0, 0, 2, 0);
        for (const Attr &a : attrs)
            nla_put(msg, a.id, int(a.bytes.size()), a.bytes.data());
    }
    ~Reply() { nlmsg_free(msg); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
};

int run(wlanif_reply_handler handler, const std::vector<Attr> &attrs, wlanif_reply_ctx &ctx)
{
    Reply r(attrs);
    return handler(r.msg, &ctx);
}

constexpr uint8_t kMac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};

std::vector<uint8_t> mac_bytes()
{
    return {kMac, kMac + 6};
}

TEST(ReplyBytes, CopiesPayloadAndCutsAtOutputSize)
{
    struct Case {
        size_t payload;
        int cap;
        int want_len;
    } cases[] = {{5, 5, 5}, {3, 5, 3}, {400, 314, 314}, {0, 16, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> payload(c.payload);
        for (size_t i = 0; i < payload.size(); i++)
            payload[i] = uint8_t(i + 1);
        std::vector<uint8_t> out(size_t(c.cap) + 8, 0xEE);
        wlanif_reply_ctx ctx = reply_ctx(out.data(), 25, c.cap);
        EXPECT_EQ(run(nlReplyBytes, {{25, payload}}, ctx), NL_SKIP);
        EXPECT_EQ(ctx.len, c.want_len) << c.payload << " into " << c.cap;
        if (c.want_len > 0) {
            EXPECT_EQ(std::memcmp(out.data(), payload.data(), size_t(c.want_len)), 0);
        }
        for (size_t i = size_t(c.want_len); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << "byte " << i << " written past the payload/output";
    }
}

TEST(ReplyBytes, AbsentAttributeLeavesOutputAlone)
{
    std::array<uint8_t, 8> out;
    out.fill(0x5A);
    wlanif_reply_ctx ctx = reply_ctx(out.data(), 6, int(out.size()));
    run(nlReplyBytes, {{15, {1, 2, 3}}, {31, {9, 9}}}, ctx);
    EXPECT_EQ(ctx.len, 0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0x5A);
}

TEST(ReplyParse, LaterOccurrenceOfAnAttributeCounts)
{
    uint32_t v = 0;
    uint32_t first = 7, second = 11;
    wlanif_reply_ctx ctx = reply_ctx(&v, 9, 4);
    run(nlReplyU32,
        {{9, {reinterpret_cast<uint8_t *>(&first), reinterpret_cast<uint8_t *>(&first) + 4}},
         {9, {reinterpret_cast<uint8_t *>(&second), reinterpret_cast<uint8_t *>(&second) + 4}}},
        ctx);
    EXPECT_EQ(v, 11u);
}

TEST(ReplyFixedSize, ShortPayloadIsIgnored)
{
    uint32_t v = 0xAAAAAAAA;
    wlanif_reply_ctx u32 = reply_ctx(&v, 3, 4);
    run(nlReplyU32, {{3, {1, 2}}}, u32);
    EXPECT_EQ(v, 0xAAAAAAAAu);

    std::array<uint8_t, 6> mac{};
    wlanif_reply_ctx m = reply_ctx(mac.data(), 4, 6);
    run(nlReplyMac, {{4, {1, 2, 3}}}, m);
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{}));
    run(nlReplyMac, {{4, mac_bytes()}}, m);
    EXPECT_EQ(std::memcmp(mac.data(), kMac, 6), 0);

    char out[WLANIF_BEST_BSSID_LEN] = "untouched";
    for (wlanif_reply_handler h : {nlReplyMacText, nlReplyBestBssid}) {
        wlanif_reply_ctx t = reply_ctx(out, 5, sizeof out);
        run(h, {{5, {1, 2, 3, 4, 5}}, {8, text("ab")}}, t);
        EXPECT_STREQ(out, "untouched");
    }
}

TEST(ReplyFixedSize, OnlyTheOperationsOwnAttributeIsJudged)
{
    // A short attribute of another id leaves the reply's own one usable.
    uint32_t v = 0, want = 36;
    wlanif_reply_ctx u32 = reply_ctx(&v, 3, 4);
    run(nlReplyU32,
        {{9, {1}}, {4, {1, 2}}, {3, {reinterpret_cast<uint8_t *>(&want),
                                     reinterpret_cast<uint8_t *>(&want) + 4}}},
        u32);
    EXPECT_EQ(v, 36u);
    // Bytes take any length, also where a u32 is expected elsewhere.
    uint8_t out[4] = {};
    wlanif_reply_ctx bytes = reply_ctx(out, 9, sizeof out);
    run(nlReplyBytes, {{9, {7, 8}}}, bytes);
    EXPECT_EQ(bytes.len, 2);
    EXPECT_EQ(out[1], 8);
}

TEST(ReplyAppend, RecordsAtStrideUntilTheAreaIsFull)
{
    std::vector<uint8_t> area(WLANIF_LIST_AREA_LEN + 79, 0xEE);
    wlanif_reply_ctx ctx = reply_ctx(area.data(), 14, WLANIF_LIST_AREA_LEN, 79);
    for (int i = 0; i < 140; i++) {
        std::vector<uint8_t> sta(79, uint8_t(i));
        run(nlReplyAppend, {{14, sta}}, ctx);
    }
    EXPECT_EQ(ctx.count, WLANIF_STA_MAX);
    EXPECT_EQ(area[128 * 79], 128);
    EXPECT_EQ(area[129 * 79 - 1], 128);
    for (size_t i = 129 * 79; i < area.size(); i++)
        ASSERT_EQ(area[i], 0xEE) << "byte " << i << " written past the area";
}

TEST(ReplyAppend, OversizedEntryIsCutAndShortEntryPadded)
{
    std::vector<uint8_t> area(3 * 196, 0xEE);
    wlanif_reply_ctx ctx = reply_ctx(area.data(), 12, int(area.size()), 196);
    run(nlReplyAppend, {{12, std::vector<uint8_t>(500, 1)}}, ctx);
    run(nlReplyAppend, {{12, std::vector<uint8_t>(10, 2)}}, ctx);
    ASSERT_EQ(ctx.count, 2);
    EXPECT_EQ(area[195], 1);
    EXPECT_EQ(area[196], 2);
    EXPECT_EQ(area[205], 2);
    EXPECT_EQ(area[206], 0);
    EXPECT_EQ(area[391], 0);
    EXPECT_EQ(area[392], 0xEE);
}

TEST(ReplyMacText, UpperCaseColonText)
{
    char out[WLANIF_MAC_TEXT_LEN + 4];
    std::memset(out, 'x', sizeof out);
    wlanif_reply_ctx ctx = reply_ctx(out, 4, WLANIF_MAC_TEXT_LEN);
    run(nlReplyMacText, {{4, mac_bytes()}}, ctx);
    EXPECT_STREQ(out, "00:1A:2B:C3:D4:EF");
}

TEST(ReplyBestBssid, MacTextWithOptionalSuffix)
{
    struct Case {
        std::vector<Attr> attrs;
        std::string want;
    } cases[] = {
        {{{5, mac_bytes()}}, "00:1A:2B:C3:D4:EF"},
        {{{5, mac_bytes()}, {8, text("5g")}}, "00:1A:2B:C3:D4:EF#5g"},
        // longer or unterminated suffixes stay inside the 21-byte buffer
        {{{5, mac_bytes()}, {8, text("abcdefgh")}}, "00:1A:2B:C3:D4:EF#ab"},
        {{{5, mac_bytes()}, {8, text("xy", false)}}, "00:1A:2B:C3:D4:EF#xy"},
    };
    for (const Case &c : cases) {
        char out[WLANIF_BEST_BSSID_LEN + 8];
        std::memset(out, 'z', sizeof out);
        wlanif_reply_ctx ctx = reply_ctx(out, 5, WLANIF_BEST_BSSID_LEN);
        run(nlReplyBestBssid, c.attrs, ctx);
        EXPECT_EQ(std::string(out), c.want);
        EXPECT_EQ(out[WLANIF_BEST_BSSID_LEN], 'z');
    }
}

TEST(ReplySender, OnlyTheKernelIsListenedTo)
{
    for (uint32_t pid : {0u, 4242u}) {
        Reply r({{9, {1, 0, 0, 0}}});
        sockaddr_nl src{};
        src.nl_family = AF_NETLINK;
        src.nl_pid = pid;
        nlmsg_set_src(r.msg, &src);
        EXPECT_EQ(from_kernel(r.msg, nullptr), pid == 0 ? NL_OK : NL_SKIP) << pid;
    }
}

TEST(OpsTable, EverySlotIsFilled)
{
    const wlanif_nl_ops_table *ops = wlanif_nl_ops();
    ASSERT_NE(ops, nullptr);
    const auto *slots = reinterpret_cast<void (*const *)()>(ops);
    for (int i = 0; i < 66; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(ops->netlinkGetBSSID, &netlinkGetBSSID);
    EXPECT_EQ(ops->netlinkGetApCapa, &netlinkGetApCapa);
    EXPECT_EQ(ops->netlinkGetMonitorCacTime, &netlinkGetMonitorCacTime);
}

TEST(OpsTable, HeaderAgreesBetweenCAndCxx)
{
    EXPECT_EQ(wlanif_header_c_sizes(),
              sizeof(wlanif_sta_info) + sizeof(wlanif_ap_capa) + sizeof(wlanif_nl_ops_table));
}

TEST(Library, CloseOnAFreshLibraryIsHarmlessAndNullNamesAreRefused)
{
    wlanifNetlinkClose();
    wlanifNetlinkClose();
    EXPECT_EQ(family_list.next, &family_list);
    EXPECT_EQ(family_list.prev, &family_list);
    EXPECT_EQ(wlanifIfnameToFamilyName(nullptr), nullptr);
    uint32_t v = 0;
    EXPECT_EQ(netlinkGetChannel(nullptr, &v), -1);
    EXPECT_EQ(netlinkGetChannel("lo", nullptr), -1);
}

} // namespace
