// SPDX-License-Identifier: GPL-2.0
/*
 * "nimbo-xthostlog": logs the hosts that clients visit as one JSON-shaped
 * kernel log line per evaluated packet, at the level the rule chooses.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/if_ether.h>
#include <linux/netfilter/x_tables.h>
#include <nimbo_xthostset.h>
#include "xt_nimbo_xthostlog.h"

#define HOSTLOG_URL_MAX 256

/*
 * The URL comes from whoever sent the packet and the prefix from the
 * administrator; both are escaped so that neither can end the string it is
 * in or the line itself.
 */
static const char *json_short_escape(unsigned char c)
{
	switch (c) {
	case '"':  return "\\\"";
	case '\\': return "\\\\";
	case '\b': return "\\b";
	case '\f': return "\\f";
	case '\n': return "\\n";
	case '\r': return "\\r";
	case '\t': return "\\t";
	default:   return NULL;
	}
}

/* Bytes the escaping adds to s. */
static size_t json_escape_extra(const char *s)
{
	size_t extra = 0;
	const char *esc;

	for (; *s; s++) {
		esc = json_short_escape(*s);
		if (esc)
			extra += strlen(esc) - 1;
		else if ((unsigned char)*s < 0x20)
			extra += sizeof("\\u0000") - 2;
	}
	return extra;
}

/* Writes the escaped s and its NUL at dst; returns the byte after the NUL. */
static char *json_escape(char *dst, const char *s)
{
	const char *esc;

	for (; *s; s++) {
		esc = json_short_escape(*s);
		if (esc)
			dst += sprintf(dst, "%s", esc);
		else if ((unsigned char)*s < 0x20)
			dst += sprintf(dst, "\\u%04x", (unsigned char)*s);
		else
			*dst++ = *s;
	}
	*dst++ = '\0';
	return dst;
}

static void hostlog_print(u8 level, const char *prefix, const u8 *src,
			  const u8 *dst, const char *url)
{
	printk("\001%hhu{%s\"mac\": \"%pM\", \"dstmac\": \"%pM\",\"url\": \"%s\"}\n",
	       level, prefix, src, dst, url);
}

static bool hostlog_log(const struct sk_buff *skb,
			const struct xt_nimbo_xthostlog_info *info,
			const char *url)
{
	static const u8 no_mac[ETH_ALEN];
	const u8 *src = no_mac, *dst = no_mac;
	size_t prefix_extra, url_extra;
	char *buf, *escaped_url;

	/* Interfaces without an Ethernet header (PPP, tunnels) log no address. */
	if (skb_mac_header_was_set(skb) && skb_mac_header_len(skb) >= ETH_HLEN) {
		const struct ethhdr *eth = (const struct ethhdr *)skb_mac_header(skb);

		src = eth->h_source;
		dst = eth->h_dest;
	}

	prefix_extra = json_escape_extra(info->prefix);
	url_extra = json_escape_extra(url);
	if (!prefix_extra && !url_extra) {
		hostlog_print(info->level, info->prefix, src, dst, url);
		return true;
	}

	buf = kmalloc(strlen(info->prefix) + prefix_extra + 1 +
		      strlen(url) + url_extra + 1, GFP_ATOMIC);
	if (!buf)
		return false;
	escaped_url = json_escape(buf, info->prefix);
	json_escape(escaped_url, url);
	hostlog_print(info->level, buf, src, dst, escaped_url);
	kfree(buf);
	return true;
}

static bool hostlog_match(const struct sk_buff *skb, struct xt_action_param *par)
{
	const struct xt_nimbo_xthostlog_info *info = par->matchinfo;
	/* One byte more than the URL may fill, so it is always terminated. */
	char url[HOSTLOG_URL_MAX + 1] = { 0 };

	if ((info->flags & NIMBO_XTHOSTLOG_FLAG_URL) &&
	    pktinspect_parse_url(skb, url, HOSTLOG_URL_MAX))
		return false;
	if (!xt_in(par))
		return false;
	return hostlog_log(skb, info, url);
}

static int hostlog_check(const struct xt_mtchk_param *par)
{
	const struct xt_nimbo_xthostlog_info *info = par->matchinfo;

	if (info->level > NIMBO_XTHOSTLOG_LEVEL_MAX ||
	    info->prefix[sizeof(info->prefix) - 1] != '\0')
		return -EINVAL;
	return 0;
}

static struct xt_match hostlog_mt_reg __read_mostly = {
	.name		= "nimbo-xthostlog",
	.revision	= 0,
	.family		= NFPROTO_UNSPEC,
	.match		= hostlog_match,
	.checkentry	= hostlog_check,
	.matchsize	= sizeof(struct xt_nimbo_xthostlog_info),
	.me		= THIS_MODULE,
};

static int __init hostlog_mt_init(void)
{
	BUILD_BUG_ON(sizeof(struct xt_nimbo_xthostlog_info) != 72);
	return xt_register_match(&hostlog_mt_reg);
}

static void __exit hostlog_mt_exit(void)
{
	xt_unregister_match(&hostlog_mt_reg);
}

module_init(hostlog_mt_init);
module_exit(hostlog_mt_exit);

MODULE_LICENSE("GPL");
MODULE_ALIAS("ipt_nimbo_xthostlog");
MODULE_ALIAS("ip6t_nimbo_xthostlog");
MODULE_DESCRIPTION("nimbo ipt extension: hostlog");
