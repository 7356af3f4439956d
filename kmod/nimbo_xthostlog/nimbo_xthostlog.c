// SPDX-License-Identifier: GPL-2.0
/*
 * "nimbo-xthostlog": logs the hosts that clients visit as one JSON-shaped
 * kernel log line per evaluated packet, at the level the rule chooses.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/percpu.h>
#include <linux/bottom_half.h>
#include <linux/string.h>
#include <linux/if_ether.h>
#include <linux/netfilter/x_tables.h>
#include <nimbo_xthostset.h>
#include "xt_nimbo_xthostlog.h"

#define HOSTLOG_URL_MAX 256

/*
 * The URL comes from whoever sent the packet: it is escaped so that it can
 * end neither its string nor the line. The prefix is the administrator's
 * text after the opening brace, written as JSON members of its own
 * ("\"dev\": \"r1\", "), and goes into the line unchanged.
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

/*
 * One log line must fit one printk record: printk cuts a longer text in the
 * middle and leaves it without its newline. The smallest record on 5.4 to
 * 6.1 is LOG_LINE_MAX with CONFIG_PRINTK_CALLER, 1024 less a 48-byte
 * prefix room, and the formatted text, level marker and newline included,
 * must stay below it.
 */
#define HOSTLOG_RECORD_MAX	(1024 - 48)
#define HOSTLOG_FMT \
	"\001%hhu{%s\"mac\": \"%pM\", \"dstmac\": \"%pM\",\"url\": \"%s\"}\n"
/*
 * The line without prefix and URL: the format less its conversions, plus
 * the level digit (0-7) and two 17-character MAC addresses.
 */
#define HOSTLOG_FIXED_LEN \
	(sizeof(HOSTLOG_FMT) - sizeof("%hhu%s%pM%pM%s") + 1 + 2 * 17)
/* Prefix and escaped URL together. */
#define HOSTLOG_TEXT_MAX	(HOSTLOG_RECORD_MAX - 1 - HOSTLOG_FIXED_LEN)
#define JSON_ESCAPE_MAX		(sizeof("\\u0000") - 1)

/*
 * The escaped URL of one line; per CPU, since a URL of escaped control
 * bytes is too big for the stack of a packet path, and an allocation there
 * could fail and lose the match.
 */
struct hostlog_text {
	char url[HOSTLOG_TEXT_MAX + 1];
};

static DEFINE_PER_CPU(struct hostlog_text, hostlog_text);

/*
 * Writes s escaped and NUL-terminated at dst, at most room bytes before the
 * NUL. A text that does not fit is cut before the first escape that would
 * not fit whole, so the string stays valid. Returns the bytes written.
 */
static size_t json_escape(char *dst, size_t room, const char *s)
{
	char one[JSON_ESCAPE_MAX + 1];
	size_t n = 0, len;
	const char *esc;

	for (; *s; s++) {
		unsigned char c = *s;

		esc = json_short_escape(c);
		if (esc) {
			len = strlen(esc);
		} else if (c < 0x20) {
			len = snprintf(one, sizeof(one), "\\u%04x", c);
			esc = one;
		} else {
			one[0] = c;
			len = 1;
			esc = one;
		}
		if (len > room - n)
			break;
		memcpy(dst + n, esc, len);
		n += len;
	}
	dst[n] = '\0';
	return n;
}

static void hostlog_log(const struct sk_buff *skb,
			const struct xt_nimbo_xthostlog_info *info,
			const char *url)
{
	static const u8 no_mac[ETH_ALEN];
	const u8 *src = no_mac, *dst = no_mac;
	struct hostlog_text *text;

	BUILD_BUG_ON(NIMBO_XTHOSTLOG_PREFIX_SIZE - 1 >= HOSTLOG_TEXT_MAX);

	/* Interfaces without an Ethernet header (PPP, tunnels) log no address. */
	if (skb_mac_header_was_set(skb) && skb_mac_header_len(skb) >= ETH_HLEN) {
		const struct ethhdr *eth = (const struct ethhdr *)skb_mac_header(skb);

		src = eth->h_source;
		dst = eth->h_dest;
	}

	/* Tables run with softirqs off; this keeps the buffer ours anywhere. */
	local_bh_disable();
	text = this_cpu_ptr(&hostlog_text);
	/* The prefix always fits whole; the URL takes the room left. */
	json_escape(text->url, HOSTLOG_TEXT_MAX - strlen(info->prefix), url);
	printk(HOSTLOG_FMT, info->level, info->prefix, src, dst, text->url);
	local_bh_enable();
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
	hostlog_log(skb, info, url);
	return true;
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
