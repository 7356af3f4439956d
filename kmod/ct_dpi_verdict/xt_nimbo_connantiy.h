/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/* Rule record and user-space attributes of the "nimbo-connantiy" match. */
#ifndef _XT_NIMBO_CONNANTIY_H
#define _XT_NIMBO_CONNANTIY_H

#include <linux/types.h>

/* flags bits 0-2: exactly one mode */
#define NIMBO_CONNANTIY_MODE_TRACK	1	/* give connections a verdict attribute */
#define NIMBO_CONNANTIY_MODE_VERDICT	2	/* test the verdict against verdict_mask */
#define NIMBO_CONNANTIY_MODE_QUERY	4	/* waiting for a verdict and carrying a URL */
#define NIMBO_CONNANTIY_FLAG_MODE_MASK	7
#define NIMBO_CONNANTIY_FLAG_INVERT	8

struct xt_nimbo_connantiy_info {
	__u32 verdict_mask;
	__u32 flags;
};

/* Attribute added to queued packets: the URL, NUL-padded text. */
#define NIMBO_CONNANTIY_ATTR_URL	0

/* Content of the nested verdict attribute sent back by user space. */
enum {
	NIMBO_CONNANTIY_ATTR_UNSPEC,
	NIMBO_CONNANTIY_ATTR_VERDICT,	/* u32, network byte order */
	__NIMBO_CONNANTIY_ATTR_MAX
};

#define NIMBO_CONNANTIY_ATTR_MAX (__NIMBO_CONNANTIY_ATTR_MAX - 1)

/* Queue extension id of the match: the type of its nest in queue messages. */
#define NIMBO_CONNANTIY_QUEUE_EXT_ID	1

#endif
