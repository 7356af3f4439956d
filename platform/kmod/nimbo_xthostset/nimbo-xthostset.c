// SPDX-License-Identifier: GPL-2.0
/*
 * URL extraction from HTTP requests for the packet-inspection matches.
 *
 * The URL of a request is the value of its Host header followed by the
 * origin-form target of its request line ("GET /path HTTP/1.1"). Only a
 * request whose line and Host header both lie in this one TCP segment
 * yields a URL. Every byte is read through skb_header_pointer within the
 * IP datagram, so neither short nor fragmented buffers are read beyond.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/ctype.h>
#include <linux/skbuff.h>
#include <linux/ip.h>
#include <linux/ipv6.h>
#include <linux/tcp.h>
#include <linux/in.h>
#include <net/ip.h>
#include <net/ipv6.h>
#include "nimbo_xthostset.h"

/* Request line and headers are looked for in this much of the payload. */
#define HTTP_SCAN_MAX 4096
#define HTTP_METHOD_MAX 16

struct span {
	unsigned int off;
	unsigned int len;
};

struct http_url {
	struct span host;
	struct span path;
};

/* A bounded view of the TCP payload: [pos, end) in skb->data offsets. */
struct cursor {
	const struct sk_buff *skb;
	unsigned int pos;
	unsigned int end;
};

static int cur_peek(const struct cursor *c)
{
	u8 copy;
	const u8 *p;

	if (c->pos >= c->end)
		return -1;
	p = skb_header_pointer(c->skb, c->pos, 1, &copy);
	return p ? *p : -1;
}

static int cur_next(struct cursor *c)
{
	int ch = cur_peek(c);

	if (ch >= 0)
		c->pos++;
	return ch;
}

static bool ipv4_payload(const struct sk_buff *skb, unsigned int noff,
			 unsigned int *thoff, unsigned int *end)
{
	struct iphdr copy;
	const struct iphdr *iph = skb_header_pointer(skb, noff, sizeof(copy), &copy);
	unsigned int ihl, tot;

	if (!iph || iph->protocol != IPPROTO_TCP)
		return false;
	if (ntohs(iph->frag_off) & IP_OFFSET)
		return false;
	ihl = iph->ihl * 4;
	tot = ntohs(iph->tot_len);
	if (ihl < sizeof(*iph) || tot < ihl)
		return false;
	*thoff = noff + ihl;
	*end = noff + tot;
	return true;
}

static bool ipv6_payload(const struct sk_buff *skb, unsigned int noff,
			 unsigned int *thoff, unsigned int *end)
{
	struct ipv6hdr copy;
	const struct ipv6hdr *ip6h = skb_header_pointer(skb, noff, sizeof(copy), &copy);
	__be16 frag_off;
	u8 nexthdr;
	int off;

	if (!ip6h)
		return false;
	nexthdr = ip6h->nexthdr;
	off = ipv6_skip_exthdr(skb, noff + sizeof(*ip6h), &nexthdr, &frag_off);
	if (off < 0 || nexthdr != IPPROTO_TCP || (ntohs(frag_off) & IP6_OFFSET))
		return false;
	*thoff = off;
	*end = noff + sizeof(*ip6h) + ntohs(ip6h->payload_len);
	return true;
}

/* Positions the cursor on the TCP payload of an IPv4 or IPv6 packet. */
static bool tcp_payload(const struct sk_buff *skb, struct cursor *c)
{
	unsigned int noff, thoff, end;
	struct tcphdr copy;
	const struct tcphdr *th;
	u8 vcopy;
	const u8 *version;
	bool found;

	if (skb_network_offset(skb) < 0)
		return false;
	noff = skb_network_offset(skb);
	version = skb_header_pointer(skb, noff, 1, &vcopy);
	if (!version)
		return false;
	switch (*version >> 4) {
	case 4:
		found = ipv4_payload(skb, noff, &thoff, &end);
		break;
	case 6:
		found = ipv6_payload(skb, noff, &thoff, &end);
		break;
	default:
		found = false;
	}
	if (!found)
		return false;

	th = skb_header_pointer(skb, thoff, sizeof(copy), &copy);
	if (!th || th->doff < 5)
		return false;
	c->skb = skb;
	c->pos = thoff + th->doff * 4;
	c->end = min3(end, skb->len, c->pos + HTTP_SCAN_MAX);
	return c->pos < c->end;
}

static bool is_space(int ch)
{
	return ch == ' ' || ch == '\t';
}

static bool is_eol(int ch)
{
	return ch == '\r' || ch == '\n';
}

/* Advances past the next LF; false when the view ends first. */
static bool skip_line(struct cursor *c)
{
	int ch;

	while ((ch = cur_next(c)) >= 0)
		if (ch == '\n')
			return true;
	return false;
}

/* "METHOD /target HTTP/": an upper-case method and an origin-form target. */
static bool parse_request_line(struct cursor *c, struct span *path)
{
	static const char version[] = "HTTP/";
	unsigned int n = 0, i;
	int ch;

	while ((ch = cur_next(c)) >= 'A' && ch <= 'Z')
		if (++n > HTTP_METHOD_MAX)
			return false;
	if (n == 0 || ch != ' ')
		return false;

	if (cur_peek(c) != '/')
		return false;
	path->off = c->pos;
	while ((ch = cur_peek(c)) >= 0 && ch != ' ' && !is_eol(ch))
		c->pos++;
	if (ch != ' ')
		return false;
	path->len = c->pos - path->off;
	c->pos++;

	for (i = 0; i < sizeof(version) - 1; i++)
		if (cur_next(c) != version[i])
			return false;
	return skip_line(c);
}

/* At the start of a header line: its value if it is "Host:", else nothing. */
static bool parse_host_line(struct cursor *c, struct span *host)
{
	static const char name[] = "host:";
	unsigned int i, last;
	int ch;

	for (i = 0; i < sizeof(name) - 1; i++) {
		ch = cur_next(c);
		if (ch < 0 || tolower(ch) != name[i])
			return false;
	}
	while (is_space(cur_peek(c)))
		c->pos++;
	host->off = c->pos;
	last = c->pos;
	while ((ch = cur_peek(c)) >= 0 && !is_eol(ch)) {
		c->pos++;
		if (!is_space(ch))
			last = c->pos;
	}
	host->len = last - host->off;
	/* A value cut off by the end of the segment is not trusted. */
	return ch >= 0 && host->len > 0;
}

static bool find_url(const struct sk_buff *skb, struct http_url *url)
{
	struct cursor c;
	unsigned int line;
	int ch;

	if (!skb || !tcp_payload(skb, &c))
		return false;
	if (!parse_request_line(&c, &url->path))
		return false;

	for (;;) {
		ch = cur_peek(&c);
		if (ch < 0 || is_eol(ch))
			return false;	/* end of headers without a host */
		line = c.pos;
		if (parse_host_line(&c, &url->host))
			return true;
		c.pos = line;
		if (!skip_line(&c))
			return false;
	}
}

int pktinspect_calc_url_length(const struct sk_buff *skb)
{
	struct http_url url;

	if (!find_url(skb, &url))
		return 0;
	return url.host.len + url.path.len;
}
EXPORT_SYMBOL(pktinspect_calc_url_length);

static unsigned int copy_span(const struct sk_buff *skb, const struct span *s,
			      char *buf, unsigned int room)
{
	unsigned int n = min(s->len, room);

	if (n && skb_copy_bits(skb, s->off, buf, n))
		return 0;
	return n;
}

int pktinspect_parse_url(const struct sk_buff *skb, char *buf, int len)
{
	struct http_url url;
	unsigned int n;

	if (!buf || len <= 0)
		return -EINVAL;
	if (!find_url(skb, &url))
		return -ENOENT;
	n = copy_span(skb, &url.host, buf, len - 1);
	n += copy_span(skb, &url.path, buf + n, len - 1 - n);
	buf[n] = '\0';
	return 0;
}
EXPORT_SYMBOL(pktinspect_parse_url);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("URL extraction from HTTP requests");
