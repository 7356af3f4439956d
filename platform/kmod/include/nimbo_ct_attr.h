/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Per-connection attributes, exported by the conntrack-attr module.
 *
 * Every attribute is a node in one rhashtable, keyed by {connection,
 * attribute id}. A node begins with the framework's 32-byte header; the
 * bytes after it belong to the module that registered the id. While a node
 * is in the table the framework holds a reference on its connection, so the
 * connection's memory cannot be reused for another connection; once the
 * connection dies the node leaves the table and is handed, after an RCU
 * grace period, to the deleter named when the id was registered.
 *
 * Readers look nodes up themselves, under RCU:
 *
 *	struct nimbo_ct_attr_key key = { .ct = ct, .id = MY_ID };
 *	node = rhashtable_lookup_fast(&__nimbo_ct_attr_table, &key,
 *				      __nimbo_ct_attr_table.p);
 */
#ifndef NIMBO_CT_ATTR_H
#define NIMBO_CT_ATTR_H

#include <linux/types.h>
#include <linux/rcupdate.h>
#include <linux/rhashtable-types.h>

struct nf_conn;
struct kmem_cache;

#define NIMBO_CT_ATTR_HDR_SIZE	32

struct nimbo_ct_attr_key {
	const struct nf_conn	*ct;
	u32			id;
};

struct nimbo_ct_attr_hdr;
typedef void (*nimbo_ct_attr_deleter_t)(struct nimbo_ct_attr_hdr *node);

/* Framework-owned start of every attribute node. */
struct nimbo_ct_attr_hdr {
	union {
		struct {
			struct rhash_head	 hnode;
			struct nimbo_ct_attr_key key;
			struct rcu_head		 rcu;
			nimbo_ct_attr_deleter_t	 deleter;
		};
		u8 reserved[NIMBO_CT_ATTR_HDR_SIZE];
	};
};

/* All attribute nodes; lookups use the table's own parameters (.p). */
extern struct rhashtable __nimbo_ct_attr_table;

/* Slab cache of 64-byte nodes (header plus 32 bytes of attribute data). */
extern struct kmem_cache *__nimbo_ct_attr_cachep_64;

/* Deleter for nodes taken from __nimbo_ct_attr_cachep_64. */
void __nimbo_ct_attrnode64_deleter(struct nimbo_ct_attr_hdr *node);

/* 0, -EEXIST if the id is taken, -ENOSPC if no slot is left. */
int nimbo_ct_attr_register(u32 id, nimbo_ct_attr_deleter_t deleter);

/* Drops every node of the id; on return none of them is referenced. */
void nimbo_ct_attr_unregister(u32 id);

/*
 * Gives the connection the node as its attribute id; flags must be 0.
 * 0: the node now belongs to the connection. -EEXIST: the connection
 * already has this attribute. Any failure leaves the node the caller's.
 */
int nimbo_ct_attr_attach(struct nf_conn *ct, u32 id,
			 struct nimbo_ct_attr_hdr *node, unsigned int flags);

#endif
