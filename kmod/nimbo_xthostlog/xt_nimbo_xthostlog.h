/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/* Rule record of the "nimbo-xthostlog" match, shared with its iptables extension. */
#ifndef _XT_NIMBO_XTHOSTLOG_H
#define _XT_NIMBO_XTHOSTLOG_H

#include <linux/types.h>

/* Log only packets that carry a URL, and log the URL. */
#define NIMBO_XTHOSTLOG_FLAG_URL	0x1

#define NIMBO_XTHOSTLOG_PREFIX_SIZE	64
#define NIMBO_XTHOSTLOG_LEVEL_MAX	7

/* 72 bytes: the compiler pads the level byte to the alignment of flags. */
struct xt_nimbo_xthostlog_info {
	__u32 flags;
	char prefix[NIMBO_XTHOSTLOG_PREFIX_SIZE];	/* NUL-terminated */
	__u8 level;					/* kernel log level 0-7 */
};

#endif
