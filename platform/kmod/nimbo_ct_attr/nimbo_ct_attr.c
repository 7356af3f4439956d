// SPDX-License-Identifier: GPL-2.0
/*
 * conntrack-attr: attributes that live exactly as long as their connection.
 *
 * Nodes sit in one rhashtable keyed by {connection, attribute id}. Each node
 * holds a reference on its connection, so the nf_conn memory cannot be
 * recycled for a new connection while the node is findable: a lookup with a
 * live connection's pointer can only ever find that connection's own
 * attributes. A periodic sweep removes the nodes of connections that have
 * died (or were dropped before confirmation), and frees them after an RCU
 * grace period, only then letting go of the connection.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/rhashtable.h>
#include <linux/workqueue.h>
#include <linux/debugfs.h>
#include <linux/atomic.h>
#include <linux/version.h>
#include <net/netfilter/nf_conntrack.h>
#include "nimbo_ct_attr.h"

#define ATTR_MAX_IDS		8
#define ATTR_SWEEP_INTERVAL	msecs_to_jiffies(500)
#define ATTR_SWEEP_BATCH	256

static_assert(sizeof(struct nimbo_ct_attr_hdr) == NIMBO_CT_ATTR_HDR_SIZE,
	      "attribute node header must stay 32 bytes");

struct attr_type {
	u32			id;
	nimbo_ct_attr_deleter_t	deleter;	/* NULL: slot free */
};

static const struct rhashtable_params attr_params = {
	.key_len	     = sizeof(struct nimbo_ct_attr_key),
	.key_offset	     = offsetof(struct nimbo_ct_attr_hdr, key),
	.head_offset	     = offsetof(struct nimbo_ct_attr_hdr, hnode),
	.automatic_shrinking = true,
};

struct rhashtable __nimbo_ct_attr_table;
EXPORT_SYMBOL_GPL(__nimbo_ct_attr_table);

struct kmem_cache *__nimbo_ct_attr_cachep_64;
EXPORT_SYMBOL_GPL(__nimbo_ct_attr_cachep_64);

static struct attr_type attr_types[ATTR_MAX_IDS];
static DEFINE_MUTEX(attr_types_lock);

/* Nodes attached and not yet freed; read through debugfs by the tests. */
static atomic_t attr_nodes = ATOMIC_INIT(0);
static struct dentry *attr_debugfs;

static void attr_sweep_work(struct work_struct *work);
static DECLARE_DELAYED_WORK(attr_sweeper, attr_sweep_work);

void __nimbo_ct_attrnode64_deleter(struct nimbo_ct_attr_hdr *node)
{
	kmem_cache_free(__nimbo_ct_attr_cachep_64, node);
}
EXPORT_SYMBOL_GPL(__nimbo_ct_attrnode64_deleter);

/* Caller holds rcu_read_lock(). */
static nimbo_ct_attr_deleter_t attr_type_deleter(u32 id)
{
	int i;

	for (i = 0; i < ATTR_MAX_IDS; i++) {
		nimbo_ct_attr_deleter_t deleter;

		/* Pairs with the release in register: the id is read after. */
		deleter = smp_load_acquire(&attr_types[i].deleter);

		if (deleter && READ_ONCE(attr_types[i].id) == id)
			return deleter;
	}
	return NULL;
}

int nimbo_ct_attr_register(u32 id, nimbo_ct_attr_deleter_t deleter)
{
	struct attr_type *free_slot = NULL;
	int i, err = 0;

	if (!deleter)
		return -EINVAL;

	mutex_lock(&attr_types_lock);
	for (i = 0; i < ATTR_MAX_IDS; i++) {
		struct attr_type *t = &attr_types[i];

		if (!t->deleter) {
			if (!free_slot)
				free_slot = t;
		} else if (t->id == id) {
			err = -EEXIST;
			goto out;
		}
	}
	if (!free_slot) {
		err = -ENOSPC;
		goto out;
	}
	WRITE_ONCE(free_slot->id, id);
	/* The id is seen before the slot counts as taken (lookups acquire). */
	smp_store_release(&free_slot->deleter, deleter);
out:
	mutex_unlock(&attr_types_lock);
	return err;
}
EXPORT_SYMBOL_GPL(nimbo_ct_attr_register);

static void attr_free_rcu(struct rcu_head *head)
{
	struct nimbo_ct_attr_hdr *node =
		container_of(head, struct nimbo_ct_attr_hdr, rcu);
	struct nf_conn *ct = (struct nf_conn *)node->key.ct;

	node->deleter(node);
	/* Only now may the connection's memory go back to its cache. */
	nf_ct_put(ct);
	atomic_dec(&attr_nodes);
}

static void attr_remove(struct nimbo_ct_attr_hdr *node)
{
	/* Whoever unlinks the node frees it: a second remover gets -ENOENT. */
	if (rhashtable_remove_fast(&__nimbo_ct_attr_table, &node->hnode,
				   attr_params))
		return;
	call_rcu(&node->rcu, attr_free_rcu);
}

typedef bool (*attr_doomed_t)(const struct nimbo_ct_attr_hdr *node, u32 id);

static void attr_sweep(attr_doomed_t doomed, u32 id)
{
	struct rhashtable_iter iter;
	struct nimbo_ct_attr_hdr *node;
	unsigned int seen = 0;

	rhashtable_walk_enter(&__nimbo_ct_attr_table, &iter);
	rhashtable_walk_start(&iter);
	while ((node = rhashtable_walk_next(&iter))) {
		if (IS_ERR(node)) {
			if (PTR_ERR(node) == -EAGAIN)
				continue;	/* table resized: walk goes on */
			break;
		}
		if (doomed(node, id))
			attr_remove(node);
		if (++seen % ATTR_SWEEP_BATCH == 0) {
			rhashtable_walk_stop(&iter);
			cond_resched();
			rhashtable_walk_start(&iter);
		}
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
}

static unsigned int attr_conn_refs(const struct nf_conn *ct)
{
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 17, 0)
	return atomic_read(&ct->ct_general.use);
#else
	return refcount_read(&ct->ct_general.use);
#endif
}

static bool attr_conn_gone(const struct nimbo_ct_attr_hdr *node, u32 unused)
{
	const struct nf_conn *ct = node->key.ct;

	if (nf_ct_is_dying(ct))
		return true;
	/* Never confirmed and nobody but us left: its packet was dropped. */
	return !nf_ct_is_confirmed(ct) && attr_conn_refs(ct) == 1;
}

static bool attr_has_id(const struct nimbo_ct_attr_hdr *node, u32 id)
{
	return node->key.id == id;
}

static bool attr_any(const struct nimbo_ct_attr_hdr *node, u32 unused)
{
	return true;
}

static void attr_sweep_work(struct work_struct *work)
{
	attr_sweep(attr_conn_gone, 0);
	queue_delayed_work(system_power_efficient_wq, &attr_sweeper,
			   ATTR_SWEEP_INTERVAL);
}

void nimbo_ct_attr_unregister(u32 id)
{
	int i;

	mutex_lock(&attr_types_lock);
	for (i = 0; i < ATTR_MAX_IDS; i++) {
		if (attr_types[i].deleter && attr_types[i].id == id)
			WRITE_ONCE(attr_types[i].deleter, NULL);
	}
	mutex_unlock(&attr_types_lock);

	synchronize_rcu();	/* no attach of this id is still under way */
	attr_sweep(attr_has_id, id);
	rcu_barrier();		/* every deleter of the id has run */
}
EXPORT_SYMBOL_GPL(nimbo_ct_attr_unregister);

int nimbo_ct_attr_attach(struct nf_conn *ct, u32 id,
			 struct nimbo_ct_attr_hdr *node, unsigned int flags)
{
	nimbo_ct_attr_deleter_t deleter;
	int err;

	if (!ct || !node || flags || nf_ct_is_template(ct))
		return -EINVAL;
	if (nf_ct_is_dying(ct))
		return -ESRCH;

	rcu_read_lock();
	deleter = attr_type_deleter(id);
	if (!deleter) {
		rcu_read_unlock();
		return -ENOENT;
	}
	node->key.ct = ct;
	node->key.id = id;
	node->deleter = deleter;

	nf_conntrack_get(&ct->ct_general);
	atomic_inc(&attr_nodes);
	err = rhashtable_lookup_insert_fast(&__nimbo_ct_attr_table,
					    &node->hnode, attr_params);
	rcu_read_unlock();
	if (err) {
		atomic_dec(&attr_nodes);
		nf_ct_put(ct);	/* the packet still holds its own reference */
	}
	return err;
}
EXPORT_SYMBOL_GPL(nimbo_ct_attr_attach);

static int __init nimbo_ct_attr_init(void)
{
	int err;

	__nimbo_ct_attr_cachep_64 = kmem_cache_create("nimbo_ct_attr_64", 64,
						      0, 0, NULL);
	if (!__nimbo_ct_attr_cachep_64)
		return -ENOMEM;

	err = rhashtable_init(&__nimbo_ct_attr_table, &attr_params);
	if (err) {
		kmem_cache_destroy(__nimbo_ct_attr_cachep_64);
		return err;
	}

	attr_debugfs = debugfs_create_dir("nimbo_ct_attr", NULL);
	debugfs_create_atomic_t("nodes", 0444, attr_debugfs, &attr_nodes);

	queue_delayed_work(system_power_efficient_wq, &attr_sweeper,
			   ATTR_SWEEP_INTERVAL);
	return 0;
}

static void __exit nimbo_ct_attr_exit(void)
{
	cancel_delayed_work_sync(&attr_sweeper);
	attr_sweep(attr_any, 0);
	rcu_barrier();
	rhashtable_destroy(&__nimbo_ct_attr_table);
	kmem_cache_destroy(__nimbo_ct_attr_cachep_64);
	debugfs_remove_recursive(attr_debugfs);
}

module_init(nimbo_ct_attr_init);
module_exit(nimbo_ct_attr_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("per-connection attributes (conntrack-attr stand-in)");
MODULE_ALIAS("nimbo_ct_attr");
