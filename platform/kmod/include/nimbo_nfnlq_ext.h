/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * nfnlq-extension: a packet queue whose messages carry extension data.
 *
 * Packets sent to a queue number (NFQUEUE target) go to the process bound
 * to it over the generic netlink family "nimbo_nfnlq". Each registered
 * extension may add attributes to a packet message; they travel nested in
 * NIMBO_NFNLQ_A_EXT, inside a nest whose type is the extension's id. A
 * verdict may carry attributes back the same way: the nest of type id is
 * handed to that extension's parse().
 *
 *   PACKET (kernel to user): QUEUE, ID, FAMILY, HOOK, LEN, PAYLOAD, EXT
 *   VERDICT (user to kernel): QUEUE, ID, VERDICT, optional EXT
 *   BIND / UNBIND (user to kernel): QUEUE
 */
#ifndef NIMBO_NFNLQ_EXT_H
#define NIMBO_NFNLQ_EXT_H

#include <linux/types.h>

#define NIMBO_NFNLQ_GENL_NAME		"nimbo_nfnlq"
#define NIMBO_NFNLQ_GENL_VERSION	1

/* Bytes of the packet copied into NIMBO_NFNLQ_A_PAYLOAD at most. */
#define NIMBO_NFNLQ_COPY_MAX		4096

enum nimbo_nfnlq_cmd {
	NIMBO_NFNLQ_CMD_UNSPEC,
	NIMBO_NFNLQ_CMD_BIND,
	NIMBO_NFNLQ_CMD_UNBIND,
	NIMBO_NFNLQ_CMD_PACKET,
	NIMBO_NFNLQ_CMD_VERDICT,
	__NIMBO_NFNLQ_CMD_MAX
};

#define NIMBO_NFNLQ_CMD_MAX (__NIMBO_NFNLQ_CMD_MAX - 1)

enum nimbo_nfnlq_attr {
	NIMBO_NFNLQ_A_UNSPEC,
	NIMBO_NFNLQ_A_QUEUE,	/* u16: queue number */
	NIMBO_NFNLQ_A_ID,	/* u32: packet id, unique within the queue */
	NIMBO_NFNLQ_A_FAMILY,	/* u8: NFPROTO_IPV4 or NFPROTO_IPV6 */
	NIMBO_NFNLQ_A_HOOK,	/* u8: netfilter hook number */
	NIMBO_NFNLQ_A_LEN,	/* u32: whole packet length */
	NIMBO_NFNLQ_A_PAYLOAD,	/* binary: packet from its network header */
	NIMBO_NFNLQ_A_VERDICT,	/* u32: NF_ACCEPT or NF_DROP */
	NIMBO_NFNLQ_A_EXT,	/* nested: one nest per extension, typed by id */
	__NIMBO_NFNLQ_A_MAX
};

#define NIMBO_NFNLQ_A_MAX (__NIMBO_NFNLQ_A_MAX - 1)

#ifdef __KERNEL__
#include <linux/list.h>

struct sk_buff;
struct nlattr;

struct nimbo_nfnlq_ext {
	struct list_head list;	/* the framework's */
	/* Room the extension needs in a packet message, 0 for none. */
	unsigned int (*calc_size)(const struct sk_buff *skb);
	/* Writes up to size bytes of attributes; 1 if it wrote any. */
	int (*fill_payload)(struct sk_buff *msg, const struct sk_buff *skb,
			    unsigned int size);
	/* The extension's nest from a verdict message, under RCU. */
	void (*parse)(const struct sk_buff *skb, const struct nlattr *attr);
	u32 id;			/* nest type inside NIMBO_NFNLQ_A_EXT, 1.. */
};

int nimbo_nfnlq_ext_register(struct nimbo_nfnlq_ext *ext);
void nimbo_nfnlq_ext_unregister(struct nimbo_nfnlq_ext *ext);
#endif

#endif
