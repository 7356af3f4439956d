// SPDX-License-Identifier: MIT
// libnimbo against the stand-in driver nimbo_wifi in a real kernel.
// usage: libnimbo_guest [--list | test-name...]; prints one "ok"/"not ok" line per test.
#include "hooks.h"
#include "nwctl.h"

#include <test_support/guest_check.h>

#include <libubox/uloop.h>
#include <wlanif_nl.h>

#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>

using nwctl::Attr;
using nwctl::Bytes;

namespace {

using test_support::expect;
using test_support::expect_eq;

// Two lowercase digits per byte and no separator, so byte strings can be compared and printed as
// text: {0x02, 0xAB} gives "02ab".
std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

// Reads want.size() bytes from got, so that buffer must be at least as long; whatever follows is
// not looked at, and tests that care about overruns check the tail themselves. The default loc is
// evaluated at the call, so a failure points at the test and not at this helper.
bool expect_bytes(const void *got, const Bytes &want, const std::string &what,
                  std::source_location loc = std::source_location::current())
{
    auto *p = static_cast<const uint8_t *>(got);
    return expect_eq(hex(Bytes(p, p + want.size())), hex(want), what, loc);
}

// Byte i is seed + 7 * i modulo 256: pattern(3, 5) is 5, 12, 19. Neighbouring bytes differ and the
// sequence repeats only after 256 bytes, so a copy that is shifted by a few bytes or taken from
// data with another seed shows up in the comparison.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// The first byte 0x02 marks a locally administered unicast address. Addresses differ in the last
// byte alone, so a test can name a station or peer by one number.
Bytes mac(uint8_t last)
{
    return {0x02, 0x11, 0x22, 0x33, 0x44, last};
}

// Upper-case text as the library's MAC getters are expected to write it. The 17 characters and the
// terminator fill t exactly; m must hold at least six bytes.
std::string mac_text(const Bytes &m)
{
    char t[18];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return t;
}

struct Env {
    nwctl::Client ctl;
    const wlanif_nl_ops_table *ops = wlanif_nl_ops();
    std::string ifname[3];

    // Without a state to read the result is an empty list, so a comparison with a wanted request
    // fails with a readable message instead of touching an empty optional.
    std::vector<Attr> last(int iface, int cmd)
    {
        auto st = ctl.state(iface, cmd);
        return st ? nwctl::decode(st->last_attrs) : std::vector<Attr>{};
    }
    uint32_t count(int iface, int cmd)
    {
        auto st = ctl.state(iface, cmd);
        return st ? st->req_count : 0;
    }
    uint32_t total(int iface)
    {
        auto st = ctl.state(iface);
        return st ? st->req_total : 0;
    }
    // The request attributes the driver saw last for cmd, in order.
    bool expect_request(int iface, int cmd, const std::vector<Attr> &want,
                        std::source_location loc = std::source_location::current())
    {
        // Both lists become text of the form "id=hex ", so ids, order and payload bytes must all
        // match, and an extra attribute fails too. An attribute {4, mac(5)} reads "4=021122334405
        // ".
        std::vector<Attr> got = last(iface, cmd);
        std::ostringstream g, w;
        for (const Attr &a : got)
            g << a.id << "=" << hex(a.bytes) << " ";
        for (const Attr &a : want)
            w << a.id << "=" << hex(a.bytes) << " ";
        return expect_eq(g.str(), w.str(), "request of command " + std::to_string(cmd), loc);
    }
    // Attribute 1 carries the interface name and comes first in each request the tests expect.
    Attr name_attr(int iface) const { return {1, nwctl::text(ifname[iface])}; }
    // Puts driver, library and armed failures back to a known start. Closing the library empties
    // its family cache, so the next look-up has to ask again. The call counters in hooks are not
    // reset, which is why tests compare them with a value saved beforehand.
    void fresh()
    {
        ctl.reset();
        wlanifNetlinkClose();
        hooks::fail_sends = 0;
        hooks::fail_receives = 0;
        hooks::fail_nlctrl = 0;
        hooks::stall_family.clear();
    }
};

// Collects the library's own nodes in list order, newest first. The cast relies on the list link
// being the first member of the node. The limit of 64 ends the walk if the ring is broken and does
// not lead back to its head. The pointers are not copies, so they depend on the library keeping
// the nodes.
std::vector<wlanif_family_node *> cache()
{
    std::vector<wlanif_family_node *> nodes;
    for (wlanif_list *p = family_list.next; p != &family_list && nodes.size() < 64; p = p->next)
        nodes.push_back(reinterpret_cast<wlanif_family_node *>(p));
    return nodes;
}

// ---- family discovery ----

void discovery_caches_lookups(Env &env)
{
    env.fresh();
    int resolves = hooks::family_resolves;
    const char *f = wlanifIfnameToFamilyName(env.ifname[0].c_str());
    expect(f && std::string(f) == "nimbo_wifi_fam0", "family of wlan0");
    // Compares pointers, not text: the second look-up must hand out the string already cached.
    expect(wlanifIfnameToFamilyName(env.ifname[0].c_str()) == f, "same text on a second lookup");
    // One query for two look-ups shows that the second was answered from the cache.
    expect_eq(env.ctl.state(0)->ioctl_count, 1u, "SIOCGIWNAME queries");
    expect_eq(hooks::family_resolves - resolves, 1, "family resolves");
    auto nodes = cache();
    expect(nodes.size() == 1 && nodes[0]->family_id == int32_t(env.ctl.state(0)->family_id),
           "one node with the family's id");
}

// A look-up that finds no family leaves nothing in the cache, so it costs a new ioctl each time.
// Two calls for "lo" therefore raise the counter by two.
void discovery_loopback_is_asked_again(Env &env)
{
    env.fresh();
    int asked = hooks::iwname_ioctls;
    expect(wlanifIfnameToFamilyName("lo") == nullptr, "loopback has no family");
    expect(cache().empty(), "nothing cached");
    expect(wlanifIfnameToFamilyName("lo") == nullptr, "still none");
    expect_eq(hooks::iwname_ioctls - asked, 2, "asked twice");
    expect(wlanifIfnameToFamilyName("nosuchif0") == nullptr, "absent interface");
}

void discovery_long_names(Env &env)
{
    env.fresh();
    const std::string &name15 = env.ifname[2];
    // The rest of the test needs an interface whose name has the greatest length Linux allows, 15
    // characters and a terminator. Three more characters then make a name of 18 that is the same
    // up to the cut.
    expect_eq(name15.size(), size_t(15), "renamed interface");
    std::string longer = name15 + "XYZ";
    const char *f = wlanifIfnameToFamilyName(longer.c_str());
    expect(f && std::string(f) == "nimbo_wifi_fam2", "the kernel answers for the first 15");
    auto nodes = cache();
    expect(nodes.size() == 1 && std::string(nodes[0]->ifname) == name15, "stored cut to 15");
    wlanifIfnameToFamilyName(longer.c_str());
    // The 18-character name does not match the 15-character one stored, so the second look-up
    // queries again and the count goes from 1 to 2. The look-up by the stored name then leaves it
    // at 2.
    expect_eq(env.ctl.state(2)->ioctl_count, 2u, "a longer name is asked again");
    wlanifIfnameToFamilyName(name15.c_str());
    expect_eq(env.ctl.state(2)->ioctl_count, 2u, "the cut name itself is cached");
}

// The probe has to find the three interfaces by itself, without a look-up by name first. The names
// are checked for order, the ids afterwards for each interface.
void discovery_probe_fills_cache(Env &env)
{
    env.fresh();
    netlink_probe();
    std::vector<std::string> want(env.ifname, env.ifname + 3);
    std::sort(want.rbegin(), want.rend());  // found in name order, newest first
    std::vector<std::string> got;
    for (auto *n : cache())
        got.push_back(n->ifname);
    std::string g, w;
    for (auto &s : got)
        g += s + " ";
    for (auto &s : want)
        w += s + " ";
    expect_eq(g, w, "cache after probe");
    // Ids are matched by interface name, because the cache order follows the names and not the
    // driver's interface numbers.
    for (int i = 0; i < 3; i++) {
        auto st = env.ctl.state(i);
        for (auto *n : cache())
            if (env.ifname[i] == n->ifname)
                expect_eq(n->family_id, int32_t(st->family_id), "id of " + env.ifname[i]);
    }
}

void discovery_close_resets_but_keeps_ioctl_socket(Env &env)
{
    env.fresh();
    wlanifIfnameToFamilyName(env.ifname[0].c_str());
    // The ioctl hook recorded the descriptor of the look-up just made; it is compared with the one
    // used after the library was closed.
    int fd = hooks::last_ioctl_fd;
    int ctrl = hooks::nlctrl_resolves;
    wlanifNetlinkClose();
    // An empty ring is a head that points to itself in both directions; both links are checked, as
    // a half-reset list would break later insertions.
    expect(family_list.next == &family_list && family_list.prev == &family_list, "list empty");
    expect(wlanifIfnameToFamilyName(env.ifname[0].c_str()) != nullptr, "lookup after close");
    // Setting up a control channel looks up "nlctrl" once, so a difference of one shows that the
    // close dropped the old channel and that one new channel was made.
    expect_eq(hooks::nlctrl_resolves - ctrl, 1, "a new control channel");
    expect_eq(hooks::last_ioctl_fd, fd, "same ioctl socket");
    // F_GETFD answers -1 for a descriptor that is not open, and -1 has the FD_CLOEXEC bit set, so
    // the sign has to be tested before the bit.
    int fl = fcntl(fd, F_GETFD);
    expect(fl >= 0 && (fl & FD_CLOEXEC), "ioctl socket open and close-on-exec");
}

void discovery_reported_names(Env &env)
{
    // A 16-byte answer without terminator is cut to 15 characters.
    env.fresh();
    // Fifteen characters of the real family name followed by 'Z', with no terminator. Cutting at
    // 15 removes just the 'Z', so the name left over is one that resolves.
    Bytes sixteen = {'n', 'i', 'm', 'b', 'o', '_', 'w', 'i', 'f', 'i', '_', 'f', 'a', 'm', '2', 'Z'};
    env.ctl.set_iwname(2, sixteen);
    const char *f = wlanifIfnameToFamilyName(env.ifname[2].c_str());
    expect(f && std::string(f) == "nimbo_wifi_fam2", "cut answer");
    uint32_t ch = 0;
    // A channel query needs the family's id, so getting 149 back shows that the cut name was
    // resolved and not merely stored.
    env.ctl.add_item(2, 1, 3, nwctl::u32(149));
    expect(env.ops->netlinkGetChannel(env.ifname[2].c_str(), &ch) == 0 && ch == 149,
           "the cut name resolved to the family");

    // A name that does not resolve: cached, but no request is ever sent.
    wlanifNetlinkClose();
    // This name is reported by the driver but belongs to no registered family, so the id look-up
    // fails while the name look-up still succeeds.
    env.ctl.set_iwname(2, nwctl::text("nimbo_no_family"));
    const char *name = env.ifname[2].c_str();
    f = wlanifIfnameToFamilyName(name);
    expect(f && std::string(f) == "nimbo_no_family", "reported name kept");
    expect(!cache().empty() && cache()[0]->family_id < 0, "negative id cached");
    // Taken before the refused calls and compared after them: an operation on an unresolved family
    // must fail before it sends anything to the driver.
    uint32_t total = env.total(2);
    wlanif_sta_info sta{};
    Bytes m = mac(1);
    expect_eq(env.ops->netlinkGetChannel(name, &ch), -1, "query");
    expect_eq(env.ops->netlinkSetMeshBackhaul(name, 1), -1, "group B");
    expect_eq(env.ops->netlinkGetStaEntry(name, &sta, m.data()), -1, "group A");
    expect_eq(env.ops->netlinkShowMeshInfo(name), -1, "no attributes");
    // The mesh list alone answers an empty list, for an interface without
    // a driver too.
    std::vector<uint8_t> list(WLANIF_MESH_MAX * sizeof(wlanif_mesh_entry), 0x5A);
    // Starts at -1 so that the 0 expected below has to be written by the call. The list is filled
    // with 0x5A for the same reason: its first byte shows whether anything was stored.
    int len = -1;
    expect_eq(netlinkGetMeshList(name, list.data(), &len), 0, "mesh list");
    expect_eq(len, 0, "an empty mesh list");
    len = -1;
    expect_eq(netlinkGetMeshList("lo", list.data(), &len), 0, "mesh list of loopback");
    expect_eq(len, 0, "an empty mesh list of loopback");
    expect_eq(list[0], 0x5A, "nothing written");
    expect_eq(env.total(2), total, "no traffic");
    // Withdraws the reported name set above, and the close drops the unresolved node, so neither
    // is carried into the next test.
    env.ctl.set_iwname(2, std::nullopt);
    wlanifNetlinkClose();
}

// The controller answers wlan0's family look-up only after the library
// has given up waiting: wlan0 stays unresolved, and wlan1's look-up takes
// its own answer, not the late one, so no request for wlan1 reaches wlan0.
void discovery_late_controller_answer(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *wlan0 = env.ifname[0].c_str(), *wlan1 = env.ifname[1].c_str();
    // The two interfaces answer with different channels, 36 and 149, so an answer taken from the
    // wrong driver is visible in the value.
    env.ctl.add_item(0, 1, 3, nwctl::u32(36));
    env.ctl.add_item(1, 1, 3, nwctl::u32(149));
    // The send hook compares this with the family being looked up, clears it on a match and marks
    // the request as stalled. Receives then pause 50 ms and report a time-out until something else
    // is sent.
    hooks::stall_family = env.ctl.state(0)->family;
    const char *f = wlanifIfnameToFamilyName(wlan0);
    expect(f && std::string(f) == "nimbo_wifi_fam0", "wlan0 keeps its family name");
    // The node is kept with a negative id, which makes later requests for this interface fail
    // without a message.
    expect(!cache().empty() && cache()[0]->family_id < 0, "wlan0 unresolved");
    f = wlanifIfnameToFamilyName(wlan1);
    expect(f && std::string(f) == "nimbo_wifi_fam1", "family of wlan1");
    // New nodes go to the front, so index 0 is now wlan1. Had the late answer been taken for this
    // look-up, the id here would be that of wlan0's family.
    expect(cache().size() == 2 && cache()[0]->family_id == int32_t(env.ctl.state(1)->family_id),
           "wlan1 cached with its own family's id");

    uint32_t ch = 0;
    expect_eq(o.netlinkGetChannel(wlan1, &ch), 0, "wlan1's channel");
    expect_eq(ch, 149u, "wlan1's answer");
    expect_eq(o.netlinkSetMeshBackhaul(wlan1, 7), 0, "a setter on wlan1");
    expect_eq(env.count(1, 1), 1u, "wlan1's driver got the query");
    expect_eq(env.count(1, 30), 1u, "and the setter");
    // Checks the harm a mixed-up id would do: a setter meant for wlan1 arriving at wlan0's driver.
    expect_eq(env.total(0), 0u, "wlan0's driver got nothing");
    expect_eq(o.netlinkGetChannel(wlan0, &ch), -1, "wlan0 refused");
    expect_eq(env.total(0), 0u, "without traffic");
}

// Replies a broken driver leaves on the control socket never reach the
// next interface's family look-up.
void discovery_skips_stray_replies(Env &env)
{
    const wlanif_nl_ops_table &o = *env.ops;
    const char *wlan0 = env.ifname[0].c_str(), *wlan1 = env.ifname[1].c_str();
    struct Case {
        const char *name;
        int mode;
    } cases[] = {
        {"two replies, two acknowledgements", NIMBO_WIFI_MODE_TWICE},
        {"multipart reply to a plain request", NIMBO_WIFI_MODE_MULTI},
        {"wrong sequence number", NIMBO_WIFI_MODE_WRONG_SEQ},
        {"attribute past the message end", NIMBO_WIFI_MODE_TRUNC_ATTR},
    };
    for (const Case &c : cases) {
        env.fresh();
        std::string what = c.name;
        env.ctl.add_item(0, 1, 3, nwctl::u32(36));
        env.ctl.add_item(1, 1, 3, nwctl::u32(149));
        // Only command 1 of the first interface misbehaves; the second interface answers normally,
        // so a failure there comes from what the first one left behind.
        env.ctl.set_mode(0, 1, c.mode);
        uint32_t ch = 0;
        // The result is ignored on purpose, since it differs between the modes and is checked in
        // ops_misbehaving_driver. The call serves to leave stray messages behind.
        o.netlinkGetChannel(wlan0, &ch);
        const char *f = wlanifIfnameToFamilyName(wlan1);
        expect(f && std::string(f) == "nimbo_wifi_fam1", what + ": family of wlan1");
        expect(cache().size() == 2 &&
                   cache()[0]->family_id == int32_t(env.ctl.state(1)->family_id),
               what + ": wlan1 cached with its family's id");
        ch = 0;
        expect_eq(o.netlinkGetChannel(wlan1, &ch), 0, what + ": wlan1's channel");
        expect_eq(ch, 149u, what + ": wlan1's answer");
        // One request at each driver shows that the right answer came from wlan1 at the first
        // attempt and that wlan0 was not asked again.
        expect_eq(env.count(1, 1), 1u, what + ": from wlan1's driver");
        expect_eq(env.count(0, 1), 1u, what + ": wlan0's driver asked once");
    }
}

// ---- command set ----

using U32Getter = int (*)(const char *, uint32_t *);

// Runs the getters that take a name and return one number through a table of command and reply
// attribute. Several rows share command 2 and differ in the attribute alone, so a getter that
// reads the wrong one finds nothing and leaves its output as it was.
void ops_u32_getters(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    struct Case {
        const char *name;
        U32Getter fn;
        int cmd, attr;
    } cases[] = {
        {"channel", o.netlinkGetChannel, 1, 3},
        {"signal", o.netlinkGetSignalLevel, 2, 18},
        {"acs", o.netlinkGetAcsState, 2, 16},
        {"cac", o.netlinkGetCacState, 2, 17},
        {"stanum", o.netlinkGetStaNum, 7, 9},
        {"backhaul", o.netlinkGetMeshBackhaul, 31, 9},
        {"nimbo mesh", o.netlinkGetNimboMesh, 33, 9},
        {"version", o.netlinkGetMeshVersion, 39, 9},
        {"cap ip", o.netlinkGetMeshCapIp, 41, 9},
        {"ul rate", o.netlinkGetMeshUlRate, 43, 9},
        {"ethmode", o.netlinkGetMeshEthmode, 45, 9},
        {"aplimit", o.netlinkGetMeshAplimit, 49, 9},
        {"mesh id", o.netlinkGetMeshID, 51, 9},
        {"dbg", o.netlinkGetMeshDbg, 53, 9},
        {"rd mode", o.netlinkGetDfsRDMode, 58, 9},
        {"cac time", o.netlinkGetDfsCACTime, 59, 9},
        {"tx stream", o.netlinkGetTXStream, 60, 9},
    };
    const char *ifn = env.ifname[0].c_str();
    // Raised before each row, so the first getter must return 0x10001 and the second 0x10002. A
    // value left from an earlier row cannot pass, and neither can one cut to 16 bits, where
    // 0x10001 would become 1.
    uint32_t v = 0x10000;
    for (const Case &c : cases) {
        // Drops the previous row's items and recorded requests, so the reply holds just this row's
        // attribute and the request checked below is this row's.
        env.ctl.reset(0);
        env.ctl.add_item(0, c.cmd, c.attr, nwctl::u32(++v));
        uint32_t out = 0xDEAD;
        expect_eq(c.fn(ifn, &out), 0, c.name);
        expect_eq(out, v, c.name);
        env.expect_request(0, c.cmd, {env.name_attr(0)});
        auto st = env.ctl.state(0, c.cmd);
        // A plain request with an acknowledgement; the list operations are expected to add the
        // dump flag.
        expect_eq(st->last_flags, uint32_t(NLM_F_REQUEST | NLM_F_ACK), "flags");
    }
    // Without the reply attribute the output stays as it was.
    env.ctl.reset(0);
    uint32_t out = 0xDEAD;
    // A reply without the wanted attribute counts as success, so callers have to preset the output
    // to tell a missing value from a real one.
    expect_eq(o.netlinkGetChannel(ifn, &out), 0, "no attribute");
    expect_eq(out, 0xDEADu, "untouched");
}

// The channels sit at the edges of each range. Channels 1 to 13 give 2407 + 5 * ch, so 13 is 2472,
// and 14 is the exception at 2484. Channels 182 to 196 give 4000 + 5 * ch, so 182 is 4910. Their
// neighbours 181 and 197 follow 5000 + 5 * ch and give 5905 and 5985.
void ops_frequency(Env &env)
{
    env.fresh();
    struct Case {
        uint32_t ch;
        int mhz;
    } cases[] = {{1, 2412}, {13, 2472}, {14, 2484}, {36, 5180}, {165, 5825},
                 {182, 4910}, {196, 4980}, {181, 5905}, {197, 5985}};
    for (const Case &c : cases) {
        env.ctl.reset(0);
        env.ctl.add_item(0, 1, 3, nwctl::u32(c.ch));
        int f = 0;
        expect_eq(env.ops->netlinkGetFreq(env.ifname[0].c_str(), &f), 0, "freq");
        expect_eq(f, c.mhz, "channel " + std::to_string(c.ch));
    }
    int f = 0;
    // With no family there is no channel to convert, so the call fails instead of giving the
    // frequency of some default channel.
    expect_eq(env.ops->netlinkGetFreq("lo", &f), -1, "not wireless");
}

// Sets a value, checks the request that went out and, where a getter exists, reads the value back
// from the driver. The driver is not reset inside the loop, because the getters depend on what the
// setters stored.
void ops_setters(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[1].c_str();
    struct Case {
        const char *name;
        // The lambda hides that some setters take an int and others a uint32_t, so one table can
        // hold them.
        std::function<int(uint32_t)> set;
        int cmd;
        // Null where the row has no getter to pair with; the loop then stops after checking the
        // request.
        U32Getter get;
    } cases[] = {
        {"backhaul", [&](uint32_t v) { return o.netlinkSetMeshBackhaul(ifn, int(v)); }, 30,
         o.netlinkGetMeshBackhaul},
        {"nimbo mesh", [&](uint32_t v) { return o.netlinkSetNimboMesh(ifn, int(v)); }, 32,
         o.netlinkGetNimboMesh},
        {"version", [&](uint32_t v) { return o.netlinkSetMeshVersion(ifn, int(v)); }, 38,
         o.netlinkGetMeshVersion},
        {"cap ip", [&](uint32_t v) { return o.netlinkSetMeshCapIp(ifn, v); }, 40,
         o.netlinkGetMeshCapIp},
        {"ul rate", [&](uint32_t v) { return o.netlinkSetMeshUlRate(ifn, int(v)); }, 42,
         o.netlinkGetMeshUlRate},
        {"ethmode", [&](uint32_t v) { return o.netlinkSetMeshEthmode(ifn, int(v)); }, 44,
         o.netlinkGetMeshEthmode},
        {"hop", [&](uint32_t v) { return o.netlinkSetMeshHop(ifn, int(v)); }, 46, nullptr},
        {"aplimit", [&](uint32_t v) { return o.netlinkSetMeshAplimit(ifn, int(v)); }, 48,
         o.netlinkGetMeshAplimit},
        {"mesh id", [&](uint32_t v) { return o.netlinkSetMeshID(ifn, v); }, 50,
         o.netlinkGetMeshID},
        {"dbg", [&](uint32_t v) { return o.netlinkSetMeshDbg(ifn, int(v)); }, 52,
         o.netlinkGetMeshDbg},
        {"mesh enable", [&](uint32_t v) { return netlinkSetMeshEnable(ifn, int(v)); }, 12,
         nullptr},
        {"event enable", [&](uint32_t v) { return o.netlinkSetMeshEventEnable(ifn, int(v)); },
         13, nullptr},
        {"ie disable", [&](uint32_t v) { return o.netlinkSetMeshIEDisable(ifn, int(v)); }, 64,
         nullptr},
        {"bh oui", [&](uint32_t v) { return o.netlinkSetMeshBHouiSupport(ifn, int(v)); }, 65,
         nullptr},
    };
    // The top bit is set, so each value turns negative on its way through the int setters and must
    // still arrive with the same 32 bits. It is raised before use, which gives the first row
    // 0xC0A80101.
    uint32_t v = 0xC0A80100;
    for (const Case &c : cases) {
        ++v;
        expect_eq(c.set(v), 0, c.name);
        env.expect_request(1, c.cmd, {env.name_attr(1), {9, nwctl::u32(v)}});
        if (!c.get)
            continue;
        uint32_t out = 0;
        expect_eq(c.get(ifn, &out), 0, c.name);
        expect_eq(out, v, std::string(c.name) + " reads back");
    }
    // The hop getter reads its value as bytes; the MAC goes along only when given.
    uint32_t hop = 0;
    Bytes m = mac(0x47);
    expect_eq(o.netlinkGetMeshHop(ifn, nullptr, &hop), 0, "hop");
    // The hop setter is the seventh row of the table, so its value was 0xC0A80100 + 7. Adding or
    // moving rows above it changes this number.
    expect_eq(hop, 0xC0A80107u, "hop reads back");
    env.expect_request(1, 47, {env.name_attr(1)});
    expect_eq(o.netlinkGetMeshHop(ifn, m.data(), &hop), 0, "hop with MAC");
    env.expect_request(1, 47, {env.name_attr(1), {4, m}});

    // Two different addresses, so that mixing up the mesh MAC and the access point MAC, in setter
    // or getter, gives the wrong text.
    Bytes m1 = mac(0xA1), m2 = mac(0xB2);
    char text[WLANIF_MAC_TEXT_LEN] = {};
    expect_eq(o.netlinkSetMeshMac(ifn, m1.data()), 0, "mesh mac");
    env.expect_request(1, 34, {env.name_attr(1), {4, m1}});
    expect_eq(o.netlinkGetMeshMac(ifn, text), 0, "get mesh mac");
    expect_eq(std::string(text), mac_text(m1), "mesh mac text");
    expect_eq(o.netlinkSetMeshApMac(ifn, m2.data()), 0, "ap mac");
    expect_eq(o.netlinkGetMeshApMac(ifn, text), 0, "get ap mac");
    expect_eq(std::string(text), mac_text(m2), "ap mac text");
    // No setter in this test fills this value, so the reply of command 9 is prepared directly.
    env.ctl.add_item(1, 9, 4, m1);
    expect_eq(o.netlinkGetMeshUlMac(ifn, text), 0, "ul mac");
    expect_eq(std::string(text), mac_text(m1), "ul mac text");

    // The model travels as a fixed 16 bytes: four letters and twelve zeros, not a string that ends
    // at its terminator.
    Bytes model = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expect_eq(o.netlinkSetMeshModel(ifn, "abcd"), 0, "model");
    env.expect_request(1, 54, {env.name_attr(1), {28, model}});
    // One byte longer than the model itself, so the buffer ends in a zero even when the model uses
    // its full length.
    char got[WLANIF_MODEL_LEN + 1] = {};
    expect_eq(o.netlinkGetMeshModel(ifn, got), 0, "get model");
    expect_bytes(got, model, "model reads back");
    expect_eq(o.netlinkSetMeshModel(ifn, "a-model-name-longer-than-16"), 0, "long model");
    // The first 16 characters of the long name. They fill the field completely, so no terminator
    // is sent.
    Bytes cut = {'a', '-', 'm', 'o', 'd', 'e', 'l', '-', 'n', 'a', 'm', 'e', '-', 'l', 'o', 'n'};
    env.expect_request(1, 54, {env.name_attr(1), {28, cut}});
}

// The first table covers senders that pass a block of bytes through unchanged; the calls after it
// build their attributes from a struct or from separate arguments.
void ops_byte_senders(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[0].c_str();
    using Sender = int (*)(const char *, const void *, int);
    struct Case {
        const char *name;
        Sender fn;
        int cmd, attr;
        size_t len;
    } cases[] = {
        {"mesh params", netlinkSetMeshParams, 14, 11, 40},
        {"neighbour response", o.netlinkSendNeighResponse, 18, 20, sizeof(wlanif_neigh_resp)},
        {"btm request", o.netlinkSendBtmRequest, 19, 21, sizeof(wlanif_btm_req)},
        {"self pubkey", o.netlinkSetMeshSelfPubkey, 20, 22, 32},
        {"mesh configs", o.netlinkSetMeshConfigs, 22, 23, 300},
        {"suite macs", o.netlinkSetSuiteMacs, 24, 24, 36},
    };
    for (const Case &c : cases) {
        // Seeded with the command number, so the data of one row cannot be mistaken for that of
        // another.
        Bytes data = pattern(c.len, uint8_t(c.cmd));
        expect_eq(c.fn(ifn, data.data(), int(data.size())), 0, c.name);
        env.expect_request(0, c.cmd, {env.name_attr(0), {c.attr, data}});
    }
    // The earlier row already sent this command, so the count is compared with its value before
    // the call and not with zero.
    uint32_t before = env.count(0, 14);
    uint8_t one = 1;
    expect_eq(netlinkSetMeshParams(ifn, &one, 0), -1, "empty mesh params");
    expect_eq(env.count(0, 14), before, "not sent");

    // Configuration bytes come back through the two-step getter.
    Bytes peer = mac(0x23), cfg(WLANIF_MESH_CONFIG_LEN, 0);
    // The bytes expected back are the ones the "mesh configs" row sent: 300 bytes seeded with its
    // command number, 22. The driver must therefore not be reset between the loop and this call.
    // The request checked here is the first step, which names the peer.
    expect_eq(o.netlinkGetMeshConfigs(ifn, peer.data(), cfg.data()), 0, "get configs");
    env.expect_request(0, 23, {env.name_attr(0), {4, peer}});
    expect_bytes(cfg.data(), pattern(300, 22), "configs read back");

    wlanif_bcn_meas_req req{};
    std::memcpy(req.sta_mac, mac(0x16).data(), 6);
    req.channel = 36;
    std::memset(req.bssid, 0xFF, 6);
    req.fixed20 = req.fixed61 = 1;
    expect_eq(o.netlinkSendBcnMeasReq(ifn, &req), 0, "beacon request");
    // The struct is sent as its plain memory image, so the expected attribute is taken from the
    // same bytes; its layout is part of the message format.
    auto *rb = reinterpret_cast<uint8_t *>(&req);
    env.expect_request(0, 16, {env.name_attr(0), {19, Bytes(rb, rb + sizeof req)}});

    Bytes sta = mac(0x17);
    expect_eq(o.netlinkSendQosNullData(ifn, sta.data(), 5), 0, "qos null");
    env.expect_request(0, 17, {env.name_attr(0), {8, sta}, {9, nwctl::u32(5)}});
    expect_eq(o.netlinkShowMeshInfo(ifn), 0, "mesh info");
    env.expect_request(0, 62, {env.name_attr(0)});
    expect_eq(o.netlinkShowMeshSuitMacs(ifn), 0, "suit macs");
    env.expect_request(0, 63, {env.name_attr(0)});
    expect_eq(o.netlinkSendQosNullData(ifn, nullptr, 1), -1, "null MAC");
}

// Prepares replies with known contents and checks that each getter picks its own attribute,
// reports the right length and puts its arguments into the right request attributes.
void ops_records(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[0].c_str();
    Bytes bssid = mac(0x02), rate = {2, 4, 5, 11, 23}, ssid = {'H', 'o', 'm', 'e', 'N', 'e', 't'};
    // These three items share the reply to command 2, so the three getters below each have to find
    // their own among the others.
    env.ctl.add_item(0, 2, 4, bssid);
    env.ctl.add_item(0, 2, 6, ssid);
    env.ctl.add_item(0, 2, 15, rate);
    uint8_t b[6] = {};
    expect_eq(o.netlinkGetBSSID(ifn, b), 0, "bssid");
    expect_bytes(b, bssid, "bssid");
    char essid[WLANIF_ESSID_LEN] = {};
    int len = -1;
    expect_eq(o.netlinkGetESSID(ifn, essid, &len), 0, "essid");
    // The length counts the characters of "HomeNet" without a terminator.
    expect_eq(len, 7, "essid length");
    expect_bytes(essid, ssid, "essid");
    wlanif_iface_rate r{};
    expect_eq(o.netlinkGetIfaceRate(ifn, &r), 0, "rate");
    expect_bytes(&r, rate, "rate");

    Bytes capa = pattern(sizeof(wlanif_ap_capa), 3), metrics = pattern(19, 5),
          acs = pattern(sizeof(wlanif_acs_result), 9);
    env.ctl.add_item(0, 27, 25, capa);
    env.ctl.add_item(0, 28, 26, metrics);
    env.ctl.add_item(0, 66, 30, acs);
    env.ctl.add_item(0, 61, 8, nwctl::text("11axe"));
    wlanif_ap_capa c{};
    // The length going in does not limit the result: with 5 preset, the full 323 bytes are still
    // expected and reported.
    len = 5;
    expect_eq(o.netlinkGetApCapa(ifn, &c, &len), 0, "capa");
    expect_eq(len, 323, "capa length");
    expect_bytes(&c, capa, "capa");
    wlanif_ap_metrics m{};
    expect_eq(o.netlinkGetApMetrics(ifn, &m, &len), 0, "metrics");
    expect_eq(len, 19, "metrics length");
    expect_bytes(&m, metrics, "metrics");
    wlanif_acs_result a{};
    expect_eq(o.netlinkGetAcsScanResult(ifn, &a), 0, "acs");
    expect_bytes(&a, acs, "acs");
    char phy[WLANIF_PHYMODE_LEN] = {};
    expect_eq(o.netlinkGetPhyMode(ifn, phy), 0, "phymode");
    expect_eq(std::string(phy), std::string("11axe"), "phymode");

    env.ctl.add_item(0, 56, 29, nwctl::text("mld-01"));
    char mld[WLANIF_MLD_LEN] = {};
    expect_eq(o.netlinkGetMeshMLD(ifn, 7, mld), 0, "mld");
    expect_eq(std::string(mld), std::string("mld-01"), "mld");
    // The number passed by the caller, 7 here, is sent as attribute 9.
    env.expect_request(0, 56, {env.name_attr(0), {9, nwctl::u32(7)}});

    Bytes target = mac(0x57);
    env.ctl.add_item(0, 57, 9, nwctl::u32(55));
    uint32_t metric = 0;
    expect_eq(o.netlinkGetBssidMetric(ifn, target.data(), &metric), 0, "metric");
    expect_eq(metric, 55u, "metric");
    env.expect_request(0, 57, {env.name_attr(0), {4, target}});

    env.ctl.add_item(0, 67, 9, nwctl::u32(600));
    uint32_t cac = 0;
    expect_eq(o.netlinkGetMonitorCacTime(ifn, 2, 52, &cac), 0, "monitor cac");
    expect_eq(cac, 600u, "monitor cac");
    // The two numbers travel in different attributes, 2 as attribute 9 and 52 as the channel in
    // attribute 3, so swapping them would show.
    env.expect_request(0, 67, {env.name_attr(0), {9, nwctl::u32(2)}, {3, nwctl::u32(52)}});

    Bytes frame = pattern(100, 0x29), frame_sta = mac(0x29);
    env.ctl.add_item(0, 29, 27, frame);
    // The buffer is input and output at once: the station's MAC stands in its first six bytes when
    // the call is made, and the frame is written over it.
    Bytes buf(WLANIF_ASSOC_FRAME_LEN, 0);
    std::copy(frame_sta.begin(), frame_sta.end(), buf.begin());
    // Set to the size of the buffer before the call and replaced by the number of bytes the frame
    // had.
    len = WLANIF_ASSOC_FRAME_LEN;
    expect_eq(o.netlinkGetAssocReqFrame(ifn, buf.data(), &len), 0, "assoc frame");
    expect_eq(len, 100, "frame length");
    expect_bytes(buf.data(), frame, "frame");
    env.expect_request(0, 29, {env.name_attr(0), {4, frame_sta}});

    // Best BSSID: first byte in, text out in the same buffer.
    Bytes best = mac(0xBB);
    env.ctl.add_item(0, 8, 5, best);
    // Sets the first byte to 1 and the rest to zero. The call sends that byte as a 32-bit number
    // and then overwrites the buffer with the text.
    char bb[WLANIF_BEST_BSSID_LEN] = {1};
    expect_eq(o.netlinkGetMeshBestBssid(ifn, bb), 0, "best bssid");
    expect_eq(std::string(bb), mac_text(best), "17 characters");
    env.expect_request(0, 8, {env.name_attr(0), {9, nwctl::u32(1)}});
    // Added to the reply that already holds the BSSID. When this text is present the library
    // appends it after a '#', so 17 characters become 20 with "#5g".
    env.ctl.add_item(0, 8, 8, nwctl::text("5g"));
    // Clears the text of the previous call, whose first character would otherwise be sent as the
    // input byte; the request below must carry 0.
    std::memset(bb, 0, sizeof bb);
    expect_eq(o.netlinkGetMeshBestBssid(ifn, bb), 0, "best bssid with suffix");
    expect_eq(std::string(bb), mac_text(best) + "#5g", "20 characters");
    env.expect_request(0, 8, {env.name_attr(0), {9, nwctl::u32(0)}});

    // Peer key: MAC in the first 6 bytes, the key after it.
    Bytes peer = mac(0x21), key = pattern(32, 0x25);
    // The key is prepared as the reply of command 25 while the MAC goes out with command 21: the
    // first request names the peer and the second fetches its key.
    env.ctl.add_item(0, 25, 22, key);
    Bytes kb(WLANIF_PEER_KEY_BUF_LEN, 0);
    std::copy(peer.begin(), peer.end(), kb.begin());
    expect_eq(o.netlinkGetMeshPeerPubKey(ifn, kb.data()), 0, "peer key");
    expect_bytes(kb.data(), peer, "MAC kept");
    expect_bytes(kb.data() + 6, key, "key after the MAC");
    env.expect_request(0, 21, {env.name_attr(0), {4, peer}});
    expect_eq(env.count(0, 25), 1u, "second step sent");
}

// A station record of recognisable bytes whose first six are the station's MAC, as that is where a
// search by address has to look. Records with different numbers differ in the rest too.
Bytes station(uint8_t i)
{
    Bytes s = pattern(sizeof(wlanif_sta_info), i);
    Bytes m = mac(i);
    std::copy(m.begin(), m.end(), s.begin());
    return s;
}

// Follows one station list through its life: empty, three stations, one removed, more than fit,
// and finally a record that is too long. The driver answers the entry, count and removal requests
// from the same list the dump shows.
void ops_stations(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[1].c_str();
    // The 64 bytes after the list area are a guard; they must still read 0xEE when a list longer
    // than the area has been cut.
    std::vector<uint8_t> list(WLANIF_LIST_AREA_LEN + 64, 0xEE);
    int len = -1, assoc = -1;
    Bytes m2 = mac(2);
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "empty list");
    expect_eq(len, 0, "empty list length");
    // An empty list is a successful answer of "not associated", which callers can tell from a
    // failed request by the return value.
    expect_eq(o.netlinkGetStaAssociated(ifn, m2.data(), &assoc), 0, "associated, empty");
    expect_eq(assoc, 0, "nobody associated");
    // The list is asked for as a dump, unlike the single-value getters.
    expect_eq(env.ctl.state(1, 6)->last_flags, uint32_t(NLM_F_REQUEST | NLM_F_ACK | NLM_F_DUMP),
              "dump flags");

    for (uint8_t i = 1; i <= 3; i++)
        env.ctl.add_item(1, 6, 14, station(i));
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "three stations");
    // The length is in bytes and not in stations: three records of 79 make 237.
    expect_eq(len, 3 * 79, "length");
    // Station numbers start at 1 and records at offset 0, so station 3 is found at 2 * 79 = 158.
    for (uint8_t i = 1; i <= 3; i++)
        expect_bytes(list.data() + (i - 1) * 79, station(i), "station " + std::to_string(i));
    wlanif_sta_info sta{};
    expect_eq(o.netlinkGetStaEntry(ifn, &sta, m2.data()), 0, "entry");
    expect_bytes(&sta, station(2), "entry of station 2");
    env.expect_request(1, 5, {env.name_attr(1), {4, m2}});
    uint32_t num = 0;
    expect_eq(o.netlinkGetStaNum(ifn, &num), 0, "stanum");
    expect_eq(num, 3u, "three");
    // Changes the driver's own list, so the two calls after it must see two records and no station
    // 2; an answer kept from before would fail here.
    expect_eq(o.netlinkSetDisassocSta(ifn, m2.data()), 0, "disassoc");
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "after disassoc");
    expect_eq(len, 2 * 79, "two left");
    expect_eq(o.netlinkGetStaAssociated(ifn, m2.data(), &assoc), 0, "associated");
    expect_eq(assoc, 0, "station 2 gone");

    // 129 stations fill the area exactly; the last one is found.
    env.ctl.reset(1);
    // 140 is more than the 129 that fit and still below 256, so the last byte of each address
    // stays unique.
    for (int i = 1; i <= 140; i++)
        env.ctl.add_item(1, 6, 14, station(uint8_t(i)));
    Bytes m129 = mac(129), m135 = mac(135);
    expect_eq(o.netlinkGetStaAssociated(ifn, m129.data(), &assoc), 0, "associated 129");
    expect_eq(assoc, 1, "station 129 found");
    // The search covers just the part of the list that fits, so station 135 is reported as not
    // associated although the driver lists it, and the call still succeeds.
    expect_eq(o.netlinkGetStaAssociated(ifn, m135.data(), &assoc), 0, "associated 135");
    expect_eq(assoc, 0, "beyond the area");
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "140 stations");
    expect_eq(len, WLANIF_STA_MAX * 79, "cut at 129");
    expect(std::all_of(list.begin() + WLANIF_LIST_AREA_LEN, list.end(),
                       [](uint8_t b) { return b == 0xEE; }),
           "nothing past the area");

    // An oversized dump entry is cut to one record.
    env.ctl.reset(1);
    // 200 bytes where a record has 79. Copying the whole entry would shift the records after it,
    // so one entry must give one record.
    env.ctl.add_item(1, 6, 14, pattern(200, 1));
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "oversized station");
    expect_eq(len, 79, "one record");
}

void ops_mesh_list(Env &env)
{
    env.fresh();
    const char *ifn = env.ifname[0].c_str();
    // Builds an entry with its text field, bytes 6 to 38, filled completely, and byte 39 giving 5
    // as the length of the text. The library has to go by that length and not by a terminator.
    auto entry = [](uint8_t i) {
        Bytes e = pattern(sizeof(wlanif_mesh_entry), i);
        std::fill(e.begin() + 6, e.begin() + 39, 'T');
        e[39] = 5;
        return e;
    };
    for (uint8_t i = 0; i < 3; i++)
        env.ctl.add_item(0, 4, 12, entry(i));
    std::vector<uint8_t> out(WLANIF_MESH_MAX * sizeof(wlanif_mesh_entry) + 64, 0xEE);
    int len = -1;
    expect_eq(netlinkGetMeshList(ifn, out.data(), &len), 0, "mesh list");
    expect_eq(len, 3 * 196, "length");
    // The list takes two requests: command 11 comes first, and command 4 then fetches the entries.
    expect_eq(env.count(0, 11), 1u, "first step sent");
    expect_eq(env.ctl.state(0, 4)->last_flags, uint32_t(NLM_F_REQUEST | NLM_F_ACK | NLM_F_DUMP),
              "dump flags");
    for (uint8_t i = 0; i < 3; i++) {
        Bytes want = entry(i);
        // With a text length of 5, bytes 6 to 10 keep their 'T' and the 28 bytes from 11 to 38
        // must come back as zero. The length byte at 39 stays as it was.
        std::fill(want.begin() + 11, want.begin() + 39, 0);  // after the text: zero
        expect_bytes(out.data() + i * 196, want, "entry " + std::to_string(i));
    }
    env.ctl.reset(0);
    // Eight more than the 52 entries that fit, to check the cut as well as the guard bytes after
    // the area.
    for (uint8_t i = 0; i < 60; i++)
        env.ctl.add_item(0, 4, 12, entry(i));
    expect_eq(netlinkGetMeshList(ifn, out.data(), &len), 0, "60 entries");
    expect_eq(len, WLANIF_MESH_MAX * 196, "cut at 52");
    expect(std::all_of(out.end() - 64, out.end(), [](uint8_t b) { return b == 0xEE; }),
           "nothing past 52 entries");
}

// Sends each getter more data than its output holds and checks three things: the first bytes
// arrive, the guard behind them is untouched, and a reported length is the cut one. An essid of
// 100 bytes has to give 32 bytes and a length of 32.
void ops_oversized_payloads(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[0].c_str();
    int len = 0;
    Bytes m = mac(9);
    struct Case {
        const char *name;
        int cmd, attr;
        // Bytes the driver sends, bytes the output can take, and where in the buffer the output
        // starts. The offset is 6 for the peer key, which is stored after the MAC.
        size_t payload, cap, offset;
        std::function<int(uint8_t *)> call;
        bool has_len;
    } cases[] = {
        {"essid", 2, 6, 100, 32, 0, [&](uint8_t *b) { return o.netlinkGetESSID(ifn, (char *)b, &len); }, true},
        {"rate", 2, 15, 20, 5, 0, [&](uint8_t *b) { return o.netlinkGetIfaceRate(ifn, (wlanif_iface_rate *)b); }, false},
        {"sta entry", 5, 13, 200, 79, 0, [&](uint8_t *b) { return o.netlinkGetStaEntry(ifn, (wlanif_sta_info *)b, m.data()); }, false},
        {"capa", 27, 25, 400, 323, 0, [&](uint8_t *b) { return o.netlinkGetApCapa(ifn, (wlanif_ap_capa *)b, &len); }, true},
        {"metrics", 28, 26, 50, 19, 0, [&](uint8_t *b) { return o.netlinkGetApMetrics(ifn, (wlanif_ap_metrics *)b, &len); }, true},
        {"assoc frame", 29, 27, 2000, 1024, 0, [&](uint8_t *b) { return o.netlinkGetAssocReqFrame(ifn, b, &len); }, true},
        {"model", 55, 28, 40, 16, 0, [&](uint8_t *b) { return o.netlinkGetMeshModel(ifn, (char *)b); }, false},
        {"mld", 56, 29, 300, 128, 0, [&](uint8_t *b) { return o.netlinkGetMeshMLD(ifn, 1, (char *)b); }, false},
        {"phymode", 61, 8, 64, 32, 0, [&](uint8_t *b) { return o.netlinkGetPhyMode(ifn, (char *)b); }, false},
        {"acs", 66, 30, 600, 314, 0, [&](uint8_t *b) { return o.netlinkGetAcsScanResult(ifn, (wlanif_acs_result *)b); }, false},
        {"peer key", 25, 22, 300, WLANIF_PEER_KEY_MAX, 6, [&](uint8_t *b) { return o.netlinkGetMeshPeerPubKey(ifn, b); }, false},
        {"configs", 26, 8, 1000, WLANIF_MESH_CONFIG_LEN, 0, [&](uint8_t *b) { return o.netlinkGetMeshConfigs(ifn, m.data(), b); }, false},
        {"hop", 47, 9, 12, 4, 0, [&](uint8_t *b) { return o.netlinkGetMeshHop(ifn, nullptr, (uint32_t *)b); }, false},
    };
    for (const Case &c : cases) {
        env.ctl.reset(0);
        Bytes payload = pattern(c.payload, uint8_t(c.cmd));
        // Checked, because a payload the driver refused would leave an empty reply and the test
        // would not reach the cut at all.
        expect_eq(env.ctl.add_item(0, c.cmd, c.attr, payload), 0, c.name);
        std::vector<uint8_t> buf(c.offset + c.cap + 64, 0xEE);
        // The calls for the association frame and the peer key read a MAC from the start of the
        // buffer. The outputs of 5 and 4 bytes are too small for one, and writing it there would
        // damage the guard bytes.
        if (c.offset + c.cap >= m.size())  // room for a MAC input
            std::copy(m.begin(), m.end(), buf.begin());
        // A getter that reports no length leaves this at -1, so a length from the row before
        // cannot pass.
        len = -1;
        expect_eq(c.call(buf.data()), 0, c.name);
        expect_bytes(buf.data() + c.offset, Bytes(payload.begin(), payload.begin() + long(c.cap)),
                     std::string(c.name) + " cut to its output size");
        expect(std::all_of(buf.begin() + long(c.offset + c.cap), buf.end(),
                           [](uint8_t b) { return b == 0xEE; }),
               std::string(c.name) + ": nothing written past the output");
        if (c.has_len)
            expect_eq(len, int(c.cap), std::string(c.name) + " length");
    }
}

// Makes the driver refuse one command at a time and checks for each way of sending a request that
// the call fails and the caller's data stays as it was.
void ops_driver_errors(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[0].c_str();
    // The driver answers with an error message and no reply attribute:
    // every kind of operation fails and leaves its output alone.
    env.ctl.add_item(0, 1, 3, nwctl::u32(6));
    // The value 6 stays prepared while the error is set; it must not reach the caller now, and it
    // is what the last query of this test reads.
    env.ctl.set_error(0, 1, EIO);
    uint32_t out = 0xDEAD;
    expect_eq(o.netlinkGetChannel(ifn, &out), -1, "query");
    expect_eq(out, 0xDEADu, "query output untouched");
    int freq = 7;
    // The frequency is worked out from the reply to command 1, so the same refusal must reach it.
    // The preset 7 shows that no frequency was calculated from a channel that was not received.
    expect_eq(o.netlinkGetFreq(ifn, &freq), -1, "frequency");
    expect_eq(freq, 7, "frequency untouched");

    env.ctl.set_error(0, 5, EINVAL);
    wlanif_sta_info sta;
    // Fills the whole struct, so a partly written record is noticed at any byte.
    std::memset(&sta, 0x5A, sizeof sta);
    Bytes m = mac(5);
    expect_eq(o.netlinkGetStaEntry(ifn, &sta, m.data()), -1, "group A");
    expect(std::all_of(reinterpret_cast<uint8_t *>(&sta), reinterpret_cast<uint8_t *>(&sta + 1),
                       [](uint8_t b) { return b == 0x5A; }),
           "group A output untouched");
    env.ctl.set_error(0, 15, EINVAL);
    expect_eq(o.netlinkSetDisassocSta(ifn, m.data()), -1, "group A setter");

    env.ctl.set_error(0, 57, EPERM);
    out = 0xDEAD;
    expect_eq(o.netlinkGetBssidMetric(ifn, m.data(), &out), -1, "group B");
    expect_eq(out, 0xDEADu, "group B output untouched");
    env.ctl.set_error(0, 30, EBUSY);
    expect_eq(o.netlinkSetMeshBackhaul(ifn, 3), -1, "group B setter");

    // With a station in the list, the untouched output below is due to the error and not to an
    // empty list.
    env.ctl.add_item(0, 6, 14, station(1));
    env.ctl.set_error(0, 6, ENOMEM);
    std::vector<uint8_t> list(WLANIF_LIST_AREA_LEN, 0x5A);
    int len = -1, assoc = -1;
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), -1, "dump refused");
    expect_eq(len, -1, "length untouched");
    expect_eq(list[0], 0x5A, "list untouched");
    // The search for a station uses the dump, so a refused dump has to give -1 and not "not
    // associated".
    expect_eq(o.netlinkGetStaAssociated(ifn, m.data(), &assoc), -1, "associated");
    env.ctl.set_error(0, 11, EIO);
    expect_eq(netlinkGetMeshList(ifn, list.data(), &len), -1, "mesh list, first step refused");
    env.ctl.set_error(0, 21, EIO);
    expect_eq(o.netlinkGetMeshPeerPubKey(ifn, list.data()), -1, "peer key, first step refused");
    // Without the first step the second would ask for a key with no peer named, so the library
    // must stop after the refusal.
    expect_eq(env.count(0, 25), 0u, "second step not sent");

    // Errors cleared: the same channel answers again.
    env.ctl.set_error(0, 1, 0);
    expect_eq(o.netlinkGetChannel(ifn, &out), 0, "query after errors");
    expect_eq(out, 6u, "its answer");
}

// Fails the library's own libnl calls instead of the driver's answers. After each failure the next
// request must work again on a clean channel, with its own reply.
void ops_send_and_receive_failures(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[1].c_str();
    Bytes m = mac(0x15);
    // Each failure hits the operation's own request, not the set-up of a
    // new control channel: one successful request first.
    auto arm = [&](int *counter) {
        // A failed exchange makes the library drop its control channel, and opening a new one
        // sends messages too. This request gets the channel in place first, so the failure armed
        // next is not used up by the set-up.
        o.netlinkShowMeshInfo(ifn);
        *counter = 1;
    };
    o.netlinkShowMeshInfo(ifn);
    uint32_t total = env.total(1);
    arm(&hooks::fail_sends);
    expect_eq(o.netlinkSetDisassocSta(ifn, m.data()), -1, "group A");
    arm(&hooks::fail_sends);
    expect_eq(o.netlinkSetMeshBackhaul(ifn, 1), -1, "group B");
    arm(&hooks::fail_sends);
    char mld[WLANIF_MLD_LEN];
    expect_eq(o.netlinkGetMeshMLD(ifn, 1, mld), -1, "group B getter");
    arm(&hooks::fail_sends);
    uint32_t out = 0xDEAD;
    expect_eq(o.netlinkGetChannel(ifn, &out), -1, "query");
    expect_eq(out, 0xDEADu, "untouched");
    // arm() ran four times and made one successful request each time. The four operations that
    // followed failed while sending, so they add nothing; a total of 8 would mean that they
    // reached the driver.
    expect_eq(env.total(1) - total, 4u, "only the set-up requests reached the driver");
    env.ctl.add_item(1, 1, 3, nwctl::u32(43));
    expect_eq(o.netlinkGetChannel(ifn, &out), 0, "query after failed sends");
    expect_eq(out, 43u, "its own answer");
    env.ctl.clear_items(1, 1);

    // A failing receive ends the loop; the unread reply never reaches a
    // later request.
    env.ctl.add_item(1, 1, 3, nwctl::u32(44));
    arm(&hooks::fail_receives);
    out = 0xDEAD;
    expect_eq(o.netlinkGetChannel(ifn, &out), -1, "receive failed");
    expect_eq(out, 0xDEADu, "untouched after a failed receive");
    env.ctl.clear_items(1, 1);
    env.ctl.add_item(1, 1, 3, nwctl::u32(45));
    expect_eq(o.netlinkGetChannel(ifn, &out), 0, "next query");
    expect_eq(out, 45u, "answer of the next request, not the stale one");
    for (uint8_t i = 1; i <= 3; i++)
        env.ctl.add_item(1, 6, 14, station(i));
    std::vector<uint8_t> list(WLANIF_LIST_AREA_LEN);
    int len = 0;
    arm(&hooks::fail_receives);
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), -1, "dump, receive failed");
    // The reply to the failed dump was left unread, so a library that went on with the same socket
    // could mix old records into this list; exactly three are expected.
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "dump again");
    expect_eq(len, 3 * 79, "whole list");
    // A setter and its getter show that requests and replies are paired again, with no answer
    // arriving one request late.
    expect_eq(o.netlinkSetMeshBackhaul(ifn, 9), 0, "setter");
    uint32_t bh = 0;
    expect_eq(o.netlinkGetMeshBackhaul(ifn, &bh), 0, "getter");
    expect_eq(bh, 9u, "in step again");
}

// Uses the monotonic clock, so setting the time of day does not disturb the result. The nanosecond
// part may be negative and the sum still comes out right: from 1.9 s to 3.1 s it is 2 - 0.8 = 1.2.
double seconds_since(const timespec &t0)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec - t0.tv_sec) + double(t.tv_nsec - t0.tv_nsec) / 1e9;
}

// A handler answering -EINTR makes the kernel send neither acknowledgement
// nor error: each kind of exchange still ends, failed, and the library
// answers again afterwards.
void ops_unanswered_requests_fail(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[0].c_str();
    Bytes m = mac(3);
    // These answers are prepared before the errors are set and are used again at the end, to show
    // that the library recovers without being closed.
    env.ctl.add_item(0, 1, 3, nwctl::u32(11));
    env.ctl.add_item(0, 6, 14, station(1));
    uint32_t out = 0xDEAD;
    wlanif_sta_info sta{};
    std::vector<uint8_t> list(WLANIF_LIST_AREA_LEN);
    int len = -1;
    // One row for each way the library exchanges messages, as each waits for its end in its own
    // call.
    struct Case {
        const char *name;
        int cmd;
        std::function<int()> call;
    } cases[] = {
        {"query", 1, [&] { return o.netlinkGetChannel(ifn, &out); }},
        {"group A", 5, [&] { return o.netlinkGetStaEntry(ifn, &sta, m.data()); }},
        {"group B", 30, [&] { return o.netlinkSetMeshBackhaul(ifn, 1); }},
        {"dump", 6, [&] { return o.netlinkGetStalist(ifn, list.data(), &len); }},
    };
    for (const Case &c : cases) {
        env.ctl.set_error(0, c.cmd, EINTR);
        timespec t0{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        expect_eq(c.call(), -1, c.name);
        // The limit is wide, because it has to tell a call that ends from one that hangs, not to
        // measure the time-out.
        expect(seconds_since(t0) < 30, std::string(c.name) + " answered within the bound");
        // Cleared before the next row, so that just one command goes unanswered at a time and the
        // queries after the loop get a reply.
        env.ctl.set_error(0, c.cmd, 0);
    }
    expect_eq(out, 0xDEADu, "query output untouched");
    expect_eq(len, -1, "dump length untouched");
    expect_eq(o.netlinkGetChannel(ifn, &out), 0, "answered again");
    expect_eq(out, 11u, "its answer");
    expect_eq(o.netlinkGetStalist(ifn, list.data(), &len), 0, "dump again");
    expect_eq(len, 79, "one station");
}

// The stand-in answering as broken drivers do: nothing is taken from a
// message of another request, every exchange ends, and the next request
// gets its own answer.
void ops_misbehaving_driver(Env &env)
{
    env.fresh();
    const wlanif_nl_ops_table &o = *env.ops;
    const char *ifn = env.ifname[1].c_str();
    struct Case {
        const char *name;
        // The error code is used by the row with the positive error; the other rows pass 0.
        int mode, err;
        int want;       // the operation's answer
        bool answered;  // the reply's value delivered
    } cases[] = {
        {"wrong sequence number", NIMBO_WIFI_MODE_WRONG_SEQ, 0, -1, false},
        {"two replies, two acknowledgements", NIMBO_WIFI_MODE_TWICE, 0, 0, true},
        {"multipart reply to a plain request", NIMBO_WIFI_MODE_MULTI, 0, 0, true},
        {"positive error code", NIMBO_WIFI_MODE_POS_ERROR, EIO, -1, false},
        {"reply longer than sent", NIMBO_WIFI_MODE_TRUNC_MSG, 0, -1, false},
        {"error message cut short", NIMBO_WIFI_MODE_TRUNC_ERR, 0, -1, false},
        {"attribute past the message end", NIMBO_WIFI_MODE_TRUNC_ATTR, 0, 0, true},
    };
    env.ctl.add_item(1, 1, 3, nwctl::u32(40));
    // The follow-up request uses another command that keeps answering normally, and its 77 cannot
    // be confused with the channel 40 of the misbehaving one.
    env.ctl.add_item(1, 31, 9, nwctl::u32(77));
    for (const Case &c : cases) {
        // Applies to command 1 of this interface alone, so whatever goes wrong in the follow-up
        // request comes from leftover messages.
        env.ctl.set_mode(1, 1, c.mode, c.err);
        uint32_t out = 0xDEAD;
        timespec t0{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        expect_eq(o.netlinkGetChannel(ifn, &out), c.want, c.name);
        expect(seconds_since(t0) < 30, std::string(c.name) + ": answered within the bound");
        // Where the exchange fails, the output must keep its preset value even if the reply
        // carried a usable number.
        expect_eq(out, c.answered ? 40u : 0xDEADu, std::string(c.name) + ": output");
        // The next request, another command, is not fed or ended by what
        // is left over.
        uint32_t bh = 0;
        expect_eq(o.netlinkGetMeshBackhaul(ifn, &bh), 0, std::string(c.name) + ": next request");
        expect_eq(bh, 77u, std::string(c.name) + ": next request's answer");
        // Back to normal before the row ends. The query after it shows that the same command works
        // again, and the next row starts without stray messages.
        env.ctl.set_mode(1, 1, NIMBO_WIFI_MODE_NORMAL);
        out = 0;
        expect_eq(o.netlinkGetChannel(ifn, &out), 0, std::string(c.name) + ": mended");
        expect_eq(out, 40u, std::string(c.name) + ": mended answer");
    }
    // A setter told "failed" with a positive code fails too.
    env.ctl.set_mode(1, 30, NIMBO_WIFI_MODE_POS_ERROR, EBUSY);
    expect_eq(o.netlinkSetMeshBackhaul(ifn, 5), -1, "setter, positive error code");
}

// ---- events ----

struct Event {
    int cb;
    std::string ifname;
    std::optional<std::string> name;
    Bytes data;
};

// Global because the library's callback has no argument for user data. The tests that use it clear
// it first.
std::vector<Event> events;
size_t events_wanted = 0;

// Copies the strings and bytes, so the checks made later do not depend on memory of the message.
// When enough events are in, it ends the loop, so a wait does not run to its limit.
int record(int cb, const char *ifname, const char *name, const void *data, int len)
{
    auto *p = static_cast<const uint8_t *>(data);
    events.push_back({cb, ifname, name ? std::optional<std::string>(name) : std::nullopt,
                      p ? Bytes(p, p + len) : Bytes{}});
    if (events.size() >= events_wanted)
        uloop_end();
    return 0;
}

// Two callbacks that differ in their number, so that the recorded events tell which of two
// subscriptions is in force.
int first_cb(const char *i, const char *n, const void *d, int l)
{
    return record(1, i, n, d, l);
}

int second_cb(const char *i, const char *n, const void *d, int l)
{
    return record(2, i, n, d, l);
}

// Runs the loop in slices of 100 ms, at most 600 of them, which is about a minute. If the time
// runs out it simply returns, and the caller's comparison reports the events that are lacking.
// uloop must be initialised and n set above zero by the caller.
void wait_events(size_t n)
{
    events_wanted = n;
    // Bounded generously: a busy guest may deliver late.
    for (int i = 0; i < 600 && events.size() < n; i++)
        uloop_run_timeout(100);
}

// Sends nine events, of which five may be delivered, and compares callback, interface, name and
// data in order.
void events_delivery(Env &env)
{
    env.fresh();
    events.clear();
    expect_eq(uloop_init(), 0, "uloop");
    // Subscribing joins the groups of the families in the cache, so the three interfaces have to
    // be found before it.
    netlink_probe();
    expect_eq(wlanifNetlinkEvCbSet(first_cb), 0, "subscribe");
    // Accepted, but the first callback stays in place: the expected events below all carry number
    // 1.
    expect_eq(wlanifNetlinkEvCbSet(second_cb), 0, "second subscribe");

    Bytes gone = mac(0xD1), chan = {0, 36, 0x3c, 0x14}, sta = station(7);
    Bytes unterminated = {'w', 'l', 'a', 'n', '0'};
    auto emit = [&](int iface, int group, const std::vector<Attr> &attrs) {
        expect_eq(env.ctl.emit(iface, group, nwctl::encode(attrs)), 0, "emit");
    };
    // Sent to a group the library is not meant to join, with contents that would be delivered if
    // it had.
    emit(0, NIMBO_WIFI_GROUP_DECOY, {env.name_attr(0), {7, nwctl::text("decoy")}, {8, gone}});
    emit(0, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(0), {7, nwctl::text("sta_disassoc")}, {8, gone}});
    emit(1, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(1), {7, nwctl::text("chan_change")}, {8, chan}});
    // An event with data but no name is delivered, with a null pointer for the name.
    emit(1, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(1), {8, chan}});
    // Ignored: no interface name, nothing but the name, an unterminated name.
    emit(0, NIMBO_WIFI_GROUP_EVENT, {{7, nwctl::text("sta_assoc")}, {8, sta}});
    emit(0, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(0)});
    emit(0, NIMBO_WIFI_GROUP_EVENT, {{1, unterminated}, {7, nwctl::text("sta_assoc")}, {8, sta}});
    emit(2, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(2), {7, nwctl::text("skein_probe_rsp")}, {8, gone}});
    emit(0, NIMBO_WIFI_GROUP_EVENT, {env.name_attr(0), {7, nwctl::text("sta_assoc")}, {8, sta}});
    // The last event sent is one that must be delivered, so when five have arrived the ones to be
    // ignored have already been passed over.
    wait_events(5);

    std::vector<Event> want = {
        {1, env.ifname[0], "sta_disassoc", gone},
        {1, env.ifname[1], "chan_change", chan},
        {1, env.ifname[1], std::nullopt, chan},
        {1, env.ifname[2], "skein_probe_rsp", gone},
        {1, env.ifname[0], "sta_assoc", sta},
    };
    // Turns a list into one line of text, so that a single comparison covers number and order and
    // a failure shows both lists.
    auto show = [](const std::vector<Event> &v) {
        std::string s;
        for (const Event &e : v)
            s += std::to_string(e.cb) + ":" + e.ifname + ":" + e.name.value_or("(null)") + ":" +
                 hex(e.data) + " ";
        return s;
    };
    expect_eq(show(events), show(want), "events");
    uloop_done();
    wlanifNetlinkClose();
}

// The control channel is lost during the subscription's walk over the
// family cache and cannot be re-created for the next family: the walk
// goes on over nodes that stay, and later families are still joined.
void events_walk_survives_lost_channel(Env &env)
{
    env.fresh();
    events.clear();
    expect_eq(uloop_init(), 0, "uloop");
    netlink_probe();
    // The raw node pointers are kept across the subscription. Comparing them afterwards shows that
    // the same nodes are still there in the same order, which the walk depends on while it uses
    // them.
    std::vector<wlanif_family_node *> before = cache();
    expect_eq(before.size(), size_t(3), "three interfaces cached");
    // The first family's group query is not sent (the channel is dropped);
    // re-creating it for the second fails; the third gets a new one.
    hooks::fail_sends = 1;
    hooks::fail_nlctrl = 1;
    // Succeeds although two of the three families could not be joined: one family's failure does
    // not end the subscription.
    expect_eq(wlanifNetlinkEvCbSet(first_cb), 0, "subscribe");
    expect(cache() == before, "cache kept");
    const char *f = wlanifIfnameToFamilyName(before[0]->ifname);
    expect(f && std::string(f) == before[0]->family, "family text still valid");

    Bytes gone = mac(0xD2);
    // One event per family, of which just one has a subscribed group behind it.
    for (int i = 0; i < 3; i++)
        env.ctl.emit(i, NIMBO_WIFI_GROUP_EVENT,
                     nwctl::encode({env.name_attr(i), {7, nwctl::text("sta_disassoc")}, {8, gone}}));
    // Every group's events come in order on the one event socket: a second
    // event of the joined family ends the wait, and any of the other two
    // families would have come before it.
    env.ctl.emit(2, NIMBO_WIFI_GROUP_EVENT,
                 nwctl::encode({env.name_attr(2), {7, nwctl::text("sta_assoc")}, {8, gone}}));
    wait_events(2);
    std::string got;
    for (const Event &e : events)
        got += e.ifname + ":" + e.name.value_or("(null)") + " ";
    // The cache is in descending name order, so its last node is the interface whose name sorts
    // first. The test counts on that being interface 2, the one that sent the closing event above.
    std::string last = before[2]->ifname;
    expect_eq(got, last + ":sta_disassoc " + last + ":sta_assoc ", "only the last family joined");
    uloop_done();
    wlanifNetlinkClose();
}

struct Test {
    const char *name;
    void (*fn)(Env &);
};

// A test function runs only if it is listed here; the name is what the command line selects it by.
const Test tests[] = {
    {"discovery_caches_lookups", discovery_caches_lookups},
    {"discovery_loopback_is_asked_again", discovery_loopback_is_asked_again},
    {"discovery_long_names", discovery_long_names},
    {"discovery_probe_fills_cache", discovery_probe_fills_cache},
    {"discovery_close_resets_but_keeps_ioctl_socket", discovery_close_resets_but_keeps_ioctl_socket},
    {"discovery_reported_names", discovery_reported_names},
    {"discovery_late_controller_answer", discovery_late_controller_answer},
    {"discovery_skips_stray_replies", discovery_skips_stray_replies},
    {"ops_u32_getters", ops_u32_getters},
    {"ops_frequency", ops_frequency},
    {"ops_setters", ops_setters},
    {"ops_byte_senders", ops_byte_senders},
    {"ops_records", ops_records},
    {"ops_stations", ops_stations},
    {"ops_mesh_list", ops_mesh_list},
    {"ops_oversized_payloads", ops_oversized_payloads},
    {"ops_driver_errors", ops_driver_errors},
    {"ops_send_and_receive_failures", ops_send_and_receive_failures},
    {"ops_unanswered_requests_fail", ops_unanswered_requests_fail},
    {"ops_misbehaving_driver", ops_misbehaving_driver},
    {"events_delivery", events_delivery},
    {"events_walk_survives_lost_channel", events_walk_survives_lost_channel},
};

} // namespace

int main(int argc, char **argv)
{
    // Left empty at first, so that listing the test names needs neither the driver nor a control
    // connection.
    std::optional<Env> env;
    std::vector<test_support::guest_test> runs;
    for (const Test &t : tests)
        runs.push_back({t.name, [&env, fn = t.fn] { fn(*env); }});
    if (test_support::listing(argc, argv))
        return test_support::run_tests(runs, argc, argv);

    env.emplace();
    // Without the control family no test can prepare or inspect anything, so the run ends here
    // with a single "not ok" line.
    if (!env->ctl.ok()) {
        std::cout << "not ok - control family " NIMBO_WIFI_CTL_FAMILY " not found\n";
        return 1;
    }
    for (int i = 0; i < 3; i++) {
        auto st = env->ctl.state(i);
        if (!st) {
            std::cout << "not ok - stand-in interface " << i << " missing\n";
            return 1;
        }
        // Names are taken from the driver and not assumed, as the third interface has been renamed
        // to one of 15 characters.
        env->ifname[i] = st->ifname;
    }
    int rc = test_support::run_tests(runs, argc, argv);
    // Clears the driver, the library and armed failures after the last test too, while the control
    // connection is still open.
    env->fresh();
    return rc;
}
