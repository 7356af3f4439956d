// SPDX-License-Identifier: GPL-2.0
/*
 * Bridge-forward filter for WAN detection: while switched on, frames that
 * would answer or disturb the router's own probing (DHCP, router
 * advertisements, PPPoE discovery, the gateway's ARP reply) are not
 * forwarded between bridge ports.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/netfilter.h>
#include <linux/netfilter_bridge.h>
#include <linux/skbuff.h>
#include <linux/if_ether.h>
#include <linux/if_arp.h>
#include <linux/ip.h>
#include <linux/ipv6.h>
#include <linux/udp.h>
#include <linux/in.h>
#include <net/ip.h>
#include <net/ndisc.h>
#include <net/net_namespace.h>
#include <asm/unaligned.h>

static int wf_switch;
module_param(wf_switch, int, 0644);
MODULE_PARM_DESC(wf_switch, "non-zero: filter bridged WAN-probe frames");

static int wf_debug;
module_param(wf_debug, int, 0644);
MODULE_PARM_DESC(wf_debug, "non-zero: log each logged drop");

static unsigned int wf_gw;
module_param(wf_gw, uint, 0644);
MODULE_PARM_DESC(wf_gw, "gateway IPv4 address, host order; 0 disables the ARP rule");

static unsigned int wf_ip;
module_param(wf_ip, uint, 0644);
MODULE_PARM_DESC(wf_ip, "host IPv4 address, host order; 0 disables the ARP rule");

#define WF_TAG "[wanprobe filter]"

static __printf(1, 2) void wf_log(const char *fmt, ...)
{
	char buf[256] = { 0 };
	va_list args;

	if (!READ_ONCE(wf_debug))
		return;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk("%s %s\n", WF_TAG, buf);
}

/*
 * Every field is read through skb_header_pointer at an offset from the
 * network header, so a frame shorter than a field yields NULL instead of
 * a read past its end; such frames are accepted unexamined.
 */
static const void *wf_field(const struct sk_buff *skb, unsigned int off,
			    unsigned int len, void *copy)
{
	return skb_header_pointer(skb, skb_network_offset(skb) + off, len, copy);
}

static bool wf_udp_dport(const struct sk_buff *skb, unsigned int off, u16 *port)
{
	__be16 copy;
	const __be16 *p = wf_field(skb, off + offsetof(struct udphdr, dest),
				   sizeof(copy), &copy);

	if (!p)
		return false;
	*port = ntohs(*p);
	return true;
}

static unsigned int wf_ipv4(const struct sk_buff *skb)
{
	struct iphdr copy;
	const struct iphdr *iph = wf_field(skb, 0, sizeof(copy), &copy);
	u16 port;

	if (!iph || iph->protocol != IPPROTO_UDP || iph->ihl < 5)
		return NF_ACCEPT;
	/* Only the first fragment holds the UDP header; later ones hold data. */
	if (iph->frag_off & htons(IP_OFFSET))
		return NF_ACCEPT;
	if (!wf_udp_dport(skb, iph->ihl * 4, &port))
		return NF_ACCEPT;
	if (port != 67 && port != 68)
		return NF_ACCEPT;
	wf_log("drop one dhcpv4 package: src: %pI4, dst: %pI4",
	       &iph->saddr, &iph->daddr);
	return NF_DROP;
}

/*
 * A router advertisement is recognised either right after the fixed header
 * or at the transport header, when one has been set inside the frame.
 */
static bool wf_is_ra(const struct sk_buff *skb)
{
	u8 copy;
	const u8 *type = wf_field(skb, sizeof(struct ipv6hdr), 1, &copy);
	int thoff;

	if (type && *type == NDISC_ROUTER_ADVERTISEMENT)
		return true;
	if (!skb_transport_header_was_set(skb))
		return false;
	thoff = skb_transport_offset(skb) - skb_network_offset(skb);
	if (thoff < 0)
		return false;
	type = wf_field(skb, thoff, 1, &copy);
	return type && *type == NDISC_ROUTER_ADVERTISEMENT;
}

static unsigned int wf_ipv6(const struct sk_buff *skb)
{
	struct ipv6hdr copy;
	const struct ipv6hdr *ip6h = wf_field(skb, 0, sizeof(copy), &copy);
	u16 port;

	if (!ip6h)
		return NF_ACCEPT;

	switch (ip6h->nexthdr) {
	case IPPROTO_UDP:
		if (!wf_udp_dport(skb, sizeof(*ip6h), &port))
			return NF_ACCEPT;
		if (port != 546 && port != 547)
			return NF_ACCEPT;
		wf_log("drop one dhcpv6 package: src: %pI6, dst: %pI6",
		       &ip6h->saddr, &ip6h->daddr);
		return NF_DROP;
	case IPPROTO_ICMPV6:
		if (!wf_is_ra(skb))
			return NF_ACCEPT;
		wf_log("drop one icmp6 RA package: src: %pI6, dst: %pI6",
		       &ip6h->saddr, &ip6h->daddr);
		return NF_DROP;
	default:
		return NF_ACCEPT;
	}
}

static unsigned int wf_arp(const struct sk_buff *skb)
{
	u32 gw = READ_ONCE(wf_gw), ip = READ_ONCE(wf_ip);
	struct arphdr copy;
	const struct arphdr *arp;
	__be32 sip_copy, tip_copy;
	const __be32 *sip, *tip;
	unsigned int hln;

	if (!gw || !ip)
		return NF_ACCEPT;
	arp = wf_field(skb, 0, sizeof(copy), &copy);
	if (!arp || arp->ar_hrd != htons(ARPHRD_ETHER) ||
	    arp->ar_pro != htons(ETH_P_IP) || arp->ar_op != htons(ARPOP_REPLY))
		return NF_ACCEPT;
	/* Only IPv4 addresses are compared: never take more than 4 bytes. */
	if (arp->ar_pln != sizeof(__be32))
		return NF_ACCEPT;

	hln = arp->ar_hln;
	sip = wf_field(skb, sizeof(*arp) + hln, sizeof(sip_copy), &sip_copy);
	tip = wf_field(skb, sizeof(*arp) + 2 * hln + sizeof(__be32),
		       sizeof(tip_copy), &tip_copy);
	if (!sip || !tip)
		return NF_ACCEPT;
	if (get_unaligned_be32(sip) != gw || get_unaligned_be32(tip) != ip)
		return NF_ACCEPT;
	wf_log("drop one arp reply package: sip = %u, dip = %u", gw, ip);
	return NF_DROP;
}

static unsigned int wf_filter(void *priv, struct sk_buff *skb,
			      const struct nf_hook_state *state)
{
	if (!READ_ONCE(wf_switch))
		return NF_ACCEPT;

	switch (ntohs(skb->protocol)) {
	case ETH_P_IP:
		return wf_ipv4(skb);
	case ETH_P_IPV6:
		return wf_ipv6(skb);
	case ETH_P_ARP:
		return wf_arp(skb);
	case ETH_P_PPP_DISC:
		return NF_DROP;
	default:
		return NF_ACCEPT;
	}
}

static struct nf_hook_ops wf_ops = {
	.hook = wf_filter,
	.pf = NFPROTO_BRIDGE,
	.hooknum = NF_BR_FORWARD,
	.priority = INT_MIN,
};

static int __init wf_init(void)
{
	if (nf_register_net_hook(&init_net, &wf_ops)) {
		printk(WF_TAG " init failed!\n");
		return -1;
	}
	printk(WF_TAG " init success!\n");
	return 0;
}

static void __exit wf_exit(void)
{
	nf_unregister_net_hook(&init_net, &wf_ops);
	printk(WF_TAG " exit success!\n");
}

module_init(wf_init);
module_exit(wf_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Bridge-forward filter of WAN-probe frames");
