/* SPDX-License-Identifier: GPL-2.0 */
/* URL extraction from HTTP requests, exported by the nimbo_xthostset module. */
#ifndef NIMBO_XTHOSTSET_H
#define NIMBO_XTHOSTSET_H

struct sk_buff;

/* Length of the URL (host followed by path) the packet carries, 0 if none. */
int pktinspect_calc_url_length(const struct sk_buff *skb);

/*
 * Writes the packet's URL into buf, at most len bytes including the
 * terminating NUL. Returns 0 when a URL was written, non-zero when the
 * packet carries none.
 */
int pktinspect_parse_url(const struct sk_buff *skb, char *buf, int len);

#endif
