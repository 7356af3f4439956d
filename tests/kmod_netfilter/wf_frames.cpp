// SPDX-License-Identifier: MIT
// Sends a table of test frames through a bridge and reports which arrive.
//
//   wf_frames SEND_NETNS SEND_IF RECV_NETNS RECV_IF [CASE...]
//   wf_frames --list
//
// Each frame leaves SEND_IF through a raw packet socket; a second raw socket
// on RECV_IF collects what the bridge forwards. A last frame that nothing
// filters closes the run: it travels behind the others, so once it is in,
// every frame still missing was dropped (and logged, if it was). One line
// per case:
// "<case> crossed" (arrived byte for byte), "<case> dropped" (not seen) or
// "<case> mangled" (arrived altered). Without CASE arguments every case runs.
// The addresses match the module settings the test uses: gateway 10.0.0.1,
// host 10.0.0.2, another host 10.0.0.3.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support/unique_fd.h"
#include "netns.h"

using namespace kmod_netfilter;
using test_support::unique_fd;

namespace {

using byte_vector = std::vector<uint8_t>;

void put16(byte_vector& b, uint16_t v)
{
    b.push_back(v >> 8);
    b.push_back(v & 0xff);
}

void put(byte_vector& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

void append(byte_vector& b, const byte_vector& tail) { b.insert(b.end(), tail.begin(), tail.end()); }

byte_vector truncated(byte_vector b, size_t n)
{
    b.resize(n);
    return b;
}

const uint8_t gw_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t host_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// ---- layer 3 and 4 builders ----

byte_vector udp(uint16_t sport, uint16_t dport, size_t payload = 8)
{
    byte_vector b;
    put16(b, sport);
    put16(b, dport);
    put16(b, 8 + payload);
    put16(b, 0);
    b.resize(8 + payload, 0);
    return b;
}

byte_vector tcp_syn(uint16_t sport, uint16_t dport)
{
    byte_vector b;
    put16(b, sport);
    put16(b, dport);
    put(b, {0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02});
    put16(b, 65535);
    put16(b, 0);
    put16(b, 0);
    return b;
}

uint16_t ip_checksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += (p[i] << 8) | p[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return ~sum & 0xffff;
}

constexpr uint16_t ip_df = 0x4000, ip_mf = 0x2000;

// An IPv4 header with IHL 5 (or ihl_words, which may lie about its size);
// frag is the flags and fragment offset field (offset in 8-byte units).
byte_vector ipv4(uint8_t proto, uint32_t src, uint32_t dst, const byte_vector& l4, uint8_t ihl_words = 5,
           uint16_t frag = ip_df)
{
    byte_vector b;
    put(b, {uint8_t(0x40 | ihl_words), 0});
    put16(b, 20 + l4.size());
    put(b, {0x12, 0x34});
    put16(b, frag);
    put(b, {64, proto, 0, 0});
    for (uint32_t a : {src, dst})
        put(b, {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    uint16_t sum = ip_checksum(b.data(), 20);
    b[10] = sum >> 8;
    b[11] = sum & 0xff;
    append(b, l4);
    return b;
}

constexpr uint32_t ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

const uint8_t ll_src6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const uint8_t dhcp6_dst[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

byte_vector ipv6(uint8_t next, const uint8_t* src, const uint8_t* dst, const byte_vector& payload)
{
    byte_vector b;
    put(b, {0x60, 0, 0, 0});
    put16(b, payload.size());
    put(b, {next, 255});
    b.insert(b.end(), src, src + 16);
    b.insert(b.end(), dst, dst + 16);
    append(b, payload);
    return b;
}

byte_vector icmp6(uint8_t type)
{
    byte_vector b = {type, 0, 0, 0};
    b.resize(24, 0);
    return b;
}

// Hop-by-hop options header (8 bytes, one PadN option) in front of a payload.
byte_vector hop_by_hop(uint8_t next, const byte_vector& payload)
{
    byte_vector b = {next, 0, 1, 4, 0, 0, 0, 0};
    append(b, payload);
    return b;
}

// ARP over Ethernet with protocol addresses of plen bytes (IPv4: 4).
byte_vector arp(uint16_t op, uint32_t sip, uint32_t tip, uint8_t hlen = 6, uint8_t plen = 4)
{
    byte_vector b;
    put16(b, 1);
    put16(b, 0x0800);
    put(b, {hlen, plen});
    put16(b, op);
    auto addr = [&](const uint8_t* mac, uint32_t ip) {
        for (int i = 0; i < hlen; i++)
            b.push_back(i < 6 ? mac[i] : 0);
        byte_vector p = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
        p.resize(plen, 0);
        append(b, p);
    };
    addr(gw_mac, sip);
    addr(host_mac, tip);
    return b;
}

byte_vector pppoe(uint8_t code, uint16_t session, const byte_vector& payload)
{
    byte_vector b = {0x11, code};
    put16(b, session);
    put16(b, payload.size());
    append(b, payload);
    return b;
}

// ---- the case table ----

struct frame_case {
    const char* name;
    uint16_t ethertype;
    std::function<byte_vector()> l3;
};

const uint32_t gw = ip4(10, 0, 0, 1), host = ip4(10, 0, 0, 2), other = ip4(10, 0, 0, 3);
const uint32_t bcast = ip4(255, 255, 255, 255);

const std::vector<frame_case>& cases()
{
    static const std::vector<frame_case> table = {
        {"dhcp4-to-server", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(68, 67)); }},
        {"dhcp4-to-client", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(67, 68)); }},
        {"dns", ETH_P_IP, [] { return ipv4(17, host, gw, udp(40000, 53)); }},
        {"tcp-67", ETH_P_IP, [] { return ipv4(6, host, gw, tcp_syn(40000, 67)); }},
        {"dhcp6-to-server", ETH_P_IPV6, [] { return ipv6(17, ll_src6, dhcp6_dst, udp(546, 547)); }},
        {"dhcp6-to-client", ETH_P_IPV6, [] { return ipv6(17, ll_src6, dhcp6_dst, udp(547, 546)); }},
        {"dhcp6-behind-hbh", ETH_P_IPV6,
         [] { return ipv6(0, ll_src6, dhcp6_dst, hop_by_hop(17, udp(546, 547))); }},
        {"ra", ETH_P_IPV6, [] { return ipv6(58, ll_src6, all_nodes, icmp6(134)); }},
        {"na", ETH_P_IPV6, [] { return ipv6(58, ll_src6, all_nodes, icmp6(136)); }},
        {"arp-reply-gw", ETH_P_ARP, [] { return arp(2, gw, host); }},
        {"arp-request-gw", ETH_P_ARP, [] { return arp(1, gw, host); }},
        {"arp-reply-other", ETH_P_ARP, [] { return arp(2, gw, other); }},
        {"pppoe-padi", ETH_P_PPP_DISC, [] { return pppoe(0x09, 0, {0x01, 0x01, 0, 0}); }},
        {"pppoe-pado", ETH_P_PPP_DISC, [] { return pppoe(0x07, 0, {0x01, 0x01, 0, 0}); }},
        {"pppoe-session", ETH_P_PPP_SES, [] { return pppoe(0x00, 1, {0xc0, 0x21, 1, 1, 0, 4}); }},
        // Fragments: only the first holds the UDP header. Later ones carry
        // data that may look like ports 67 and 68 (offset 1480 = 185 units).
        {"dhcp4-first-fragment", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(68, 67), 5, ip_mf); }},
        {"udp4-later-fragment-67", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(68, 67), 5, 185); }},
        {"udp4-later-fragment-68", ETH_P_IP,
         [] { return ipv4(17, host, bcast, udp(67, 68), 5, ip_mf | 185); }},
        {"udp4-fragment-offset-8", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(68, 67), 5, ip_mf | 1); }},
        // Frames too short for a field the filter reads.
        {"short-eth", ETH_P_IP, [] { return byte_vector{}; }},
        {"short-ip4", ETH_P_IP, [] { return truncated(ipv4(17, host, bcast, udp(68, 67)), 10); }},
        {"short-udp4", ETH_P_IP, [] { return truncated(ipv4(17, host, bcast, udp(68, 67)), 23); }},
        // IHL says 60 bytes; the UDP header to port 67 sits at byte 20.
        {"ihl-beyond", ETH_P_IP, [] { return ipv4(17, host, bcast, udp(68, 67, 0), 15); }},
        {"short-ip6", ETH_P_IPV6, [] { return truncated(ipv6(17, ll_src6, dhcp6_dst, udp(546, 547)), 30); }},
        {"short-udp6", ETH_P_IPV6, [] { return truncated(ipv6(17, ll_src6, dhcp6_dst, udp(546, 547)), 43); }},
        {"short-icmp6", ETH_P_IPV6, [] { return truncated(ipv6(58, ll_src6, all_nodes, icmp6(134)), 40); }},
        {"short-arp-sender", ETH_P_ARP, [] { return truncated(arp(2, gw, host), 16); }},
        {"short-arp-target", ETH_P_ARP, [] { return truncated(arp(2, gw, host), 27); }},
        {"arp-hlen-beyond", ETH_P_ARP, [] { return truncated(arp(2, gw, host, 200), 60); }},
        // 16-byte protocol addresses whose first 4 bytes are the gateway and host.
        {"arp-plen-16", ETH_P_ARP, [] { return arp(2, gw, host, 6, 16); }},
    };
    return table;
}

// Source MAC 02:57:46:00:00:<index + 1> tells our frames apart from any other.
const uint8_t tag[4] = {0x02, 0x57, 0x46, 0x00};

byte_vector frame(size_t index)
{
    const frame_case& c = cases()[index];
    byte_vector b(6, 0xff);
    b.insert(b.end(), tag, tag + 4);
    put16(b, index + 1);
    put16(b, c.ethertype);
    append(b, c.l3());
    return b;
}

// The closing frame: tag number 0 and the local experimental EtherType.
constexpr uint16_t eth_p_closing = 0x88b5;

byte_vector closing_frame()
{
    byte_vector b(6, 0xff);
    b.insert(b.end(), tag, tag + 4);
    put16(b, 0);
    put16(b, eth_p_closing);
    b.resize(60, 0);
    return b;
}

// Frames queued on one CPU's backlog leave it in order, and the bridge
// forwards them from there onto the same backlog: staying on one CPU keeps
// the closing frame behind the others all the way.
bool stay_on_this_cpu()
{
    int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return cpu >= 0 && sched_setaffinity(0, sizeof(set), &set) == 0;
}

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

unique_fd packet_socket(const std::string& netns, const std::string& ifname, int* ifindex)
{
    if (!enter_netns(netns)) {
        std::fprintf(stderr, "wf_frames: cannot enter netns %s\n", netns.c_str());
        return unique_fd();
    }
    *ifindex = if_nametoindex(ifname.c_str());
    if (!*ifindex) {
        std::fprintf(stderr, "wf_frames: no interface %s in %s\n", ifname.c_str(), netns.c_str());
        return unique_fd();
    }
    unique_fd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = *ifindex;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&sll), sizeof(sll)) < 0) {
        std::perror("wf_frames: packet socket");
        return unique_fd();
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& c : cases())
            std::printf("%s\n", c.name);
        return 0;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: wf_frames SEND_NETNS SEND_IF RECV_NETNS RECV_IF [CASE...]\n"
                             "       wf_frames --list\n");
        return 2;
    }

    std::vector<size_t> chosen;
    for (int i = 5; i < argc; i++) {
        size_t k = 0;
        while (k < cases().size() && std::strcmp(cases()[k].name, argv[i]) != 0)
            k++;
        if (k == cases().size()) {
            std::fprintf(stderr, "wf_frames: unknown case %s\n", argv[i]);
            return 2;
        }
        chosen.push_back(k);
    }
    if (chosen.empty())
        for (size_t k = 0; k < cases().size(); k++)
            chosen.push_back(k);

    // The receiver exists before the first frame is sent.
    int rx_index = 0, tx_index = 0;
    unique_fd rx = packet_socket(argv[3], argv[4], &rx_index);
    unique_fd tx = rx ? packet_socket(argv[1], argv[2], &tx_index) : unique_fd();
    if (!rx || !tx)
        return 2;

    if (!stay_on_this_cpu()) {
        std::perror("wf_frames: sched_setaffinity");
        return 2;
    }
    auto send = [&](const byte_vector& b, uint16_t ethertype, const char* name) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = tx_index;
        to.sll_protocol = htons(ethertype);
        to.sll_halen = 6;
        std::memset(to.sll_addr, 0xff, 6);
        if (sendto(tx.get(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
            ssize_t(b.size()))
            return true;
        std::fprintf(stderr, "wf_frames: sending %s: %s\n", name, std::strerror(errno));
        return false;
    };
    std::vector<byte_vector> sent(cases().size());
    for (size_t k : chosen) {
        sent[k] = frame(k);
        if (!send(sent[k], cases()[k].ethertype, cases()[k].name))
            return 2;
    }
    if (!send(closing_frame(), eth_p_closing, "the closing frame"))
        return 2;

    // Collect until the closing frame is in (generous: a loaded, emulated
    // guest may be slow to forward a few frames).
    enum class Seen { no, intact, altered };
    std::vector<Seen> seen(cases().size(), Seen::no);
    bool closed = false;
    const long limit_ms = 120000;
    const long start = now_ms();
    uint8_t buf[2048];
    for (int polls = 0; !closed && polls < 5000 && now_ms() - start < limit_ms; polls++) {
        pollfd p{rx.get(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_ll from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(rx.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 14 || from.sll_pkttype == PACKET_OUTGOING || std::memcmp(buf + 6, tag, 4) != 0)
            continue;
        size_t number = (buf[10] << 8) | buf[11];
        if (number == 0) {
            closed = true;
            continue;
        }
        size_t k = number - 1;
        if (k >= cases().size() || sent[k].empty() || seen[k] != Seen::no)
            continue;
        bool intact = size_t(n) == sent[k].size() && std::memcmp(buf, sent[k].data(), n) == 0;
        seen[k] = intact ? Seen::intact : Seen::altered;
    }
    if (!closed) {
        std::fprintf(stderr, "wf_frames: the closing frame did not come through\n");
        return 2;
    }

    for (size_t k : chosen) {
        const char* verdict = seen[k] == Seen::intact ? "crossed"
                            : seen[k] == Seen::altered ? "mangled" : "dropped";
        std::printf("%s %s\n", cases()[k].name, verdict);
    }
    return 0;
}
