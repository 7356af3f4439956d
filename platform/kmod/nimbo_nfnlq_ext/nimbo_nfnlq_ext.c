// SPDX-License-Identifier: GPL-2.0
/*
 * nfnlq-extension: the netfilter queue backend with extension data.
 *
 * Packets that a rule queues (NFQUEUE target) reach the process bound to
 * the queue number as generic netlink messages; registered extensions add
 * their own attributes to each message and get theirs back with the
 * verdict, before the packet is reinjected. This backend takes the place of
 * nfnetlink_queue: the kernel has room for one queue backend only, so the
 * two refuse to load beside each other.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/list.h>
#include <linux/rculist.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/netdevice.h>
#include <linux/netlink.h>
#include <linux/notifier.h>
#include <linux/version.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/genetlink.h>
#include <net/netfilter/nf_queue.h>
#include "nimbo_nfnlq_ext.h"

#define NFNLQ_EXT_MAX		4
#define NFNLQ_QUEUE_MAXLEN	1024

/* One bound queue number in one network namespace. */
struct nfnlq_instance {
	struct hlist_node	node;		/* in nfnlq_instances */
	struct rcu_head		rcu;
	possible_net_t		net;
	u32			portid;		/* the bound listener */
	u16			queue;
	spinlock_t		lock;		/* guards the fields below */
	bool			dead;
	unsigned int		len;
	u32			next_id;
	struct list_head	entries;	/* of struct nf_queue_entry */
};

struct nfnlq_ext_room {
	const struct nimbo_nfnlq_ext	*ext;
	unsigned int			size;
};

static LIST_HEAD(nfnlq_exts);
static DEFINE_MUTEX(nfnlq_exts_lock);

static HLIST_HEAD(nfnlq_instances);
static DEFINE_SPINLOCK(nfnlq_instances_lock);

static struct genl_family nfnlq_family;

int nimbo_nfnlq_ext_register(struct nimbo_nfnlq_ext *ext)
{
	struct nimbo_nfnlq_ext *cur;
	unsigned int n = 0;
	int err = 0;

	if (!ext->calc_size || !ext->fill_payload || !ext->parse ||
	    !ext->id || ext->id > NLA_TYPE_MASK)
		return -EINVAL;

	mutex_lock(&nfnlq_exts_lock);
	list_for_each_entry(cur, &nfnlq_exts, list) {
		if (cur->id == ext->id) {
			err = -EEXIST;
			goto out;
		}
		n++;
	}
	if (n >= NFNLQ_EXT_MAX) {
		err = -ENOSPC;
		goto out;
	}
	list_add_tail_rcu(&ext->list, &nfnlq_exts);
out:
	mutex_unlock(&nfnlq_exts_lock);
	return err;
}
EXPORT_SYMBOL_GPL(nimbo_nfnlq_ext_register);

void nimbo_nfnlq_ext_unregister(struct nimbo_nfnlq_ext *ext)
{
	mutex_lock(&nfnlq_exts_lock);
	list_del_rcu(&ext->list);
	mutex_unlock(&nfnlq_exts_lock);
	synchronize_rcu();
}
EXPORT_SYMBOL_GPL(nimbo_nfnlq_ext_unregister);

/* Caller holds rcu_read_lock(). */
static struct nfnlq_instance *instance_lookup(const struct net *net, u16 queue)
{
	struct nfnlq_instance *inst;

	hlist_for_each_entry_rcu(inst, &nfnlq_instances, node) {
		if (inst->queue == queue && net_eq(read_pnet(&inst->net), net))
			return inst;
	}
	return NULL;
}

typedef bool (*entry_pred_t)(const struct nf_queue_entry *entry,
			     const void *arg);

/* Drops the instance's entries that pred picks (all if pred is NULL). */
static void instance_drop(struct nfnlq_instance *inst, entry_pred_t pred,
			  const void *arg)
{
	struct nf_queue_entry *entry, *next;
	LIST_HEAD(doomed);

	spin_lock_bh(&inst->lock);
	list_for_each_entry_safe(entry, next, &inst->entries, list) {
		if (pred && !pred(entry, arg))
			continue;
		list_move_tail(&entry->list, &doomed);
		inst->len--;
	}
	spin_unlock_bh(&inst->lock);

	rcu_read_lock();
	list_for_each_entry_safe(entry, next, &doomed, list) {
		list_del(&entry->list);
		nf_reinject(entry, NF_DROP);
	}
	rcu_read_unlock();
}

/* Caller holds nfnlq_instances_lock. */
static void instance_destroy(struct nfnlq_instance *inst)
{
	hlist_del_rcu(&inst->node);
	spin_lock_bh(&inst->lock);
	inst->dead = true;	/* an enqueue racing with us backs off */
	spin_unlock_bh(&inst->lock);
	instance_drop(inst, NULL, NULL);
	kfree_rcu(inst, rcu);
}

static bool instance_owned_by(const struct nfnlq_instance *inst,
			      const struct net *net, u32 portid)
{
	return net_eq(read_pnet(&inst->net), net) &&
	       (!portid || inst->portid == portid);
}

/* Destroys the instances of net bound by portid (all of net's for 0). */
static void instances_destroy(const struct net *net, u32 portid)
{
	struct nfnlq_instance *inst;
	struct hlist_node *next;

	spin_lock_bh(&nfnlq_instances_lock);
	hlist_for_each_entry_safe(inst, next, &nfnlq_instances, node) {
		if (instance_owned_by(inst, net, portid))
			instance_destroy(inst);
	}
	spin_unlock_bh(&nfnlq_instances_lock);
}

static void instances_drop(const struct net *net, entry_pred_t pred,
			   const void *arg)
{
	struct nfnlq_instance *inst;

	rcu_read_lock();
	hlist_for_each_entry_rcu(inst, &nfnlq_instances, node) {
		if (net_eq(read_pnet(&inst->net), net))
			instance_drop(inst, pred, arg);
	}
	rcu_read_unlock();
}

/* Caller holds rcu_read_lock(); returns the number of rooms filled in. */
static unsigned int ext_measure(const struct sk_buff *skb,
				struct nfnlq_ext_room *room)
{
	const struct nimbo_nfnlq_ext *ext;
	unsigned int n = 0;

	list_for_each_entry_rcu(ext, &nfnlq_exts, list) {
		unsigned int size;

		if (n == NFNLQ_EXT_MAX)
			break;
		size = ext->calc_size(skb);
		if (!size)
			continue;
		room[n].ext = ext;
		room[n].size = size;
		n++;
	}
	return n;
}

static int ext_fill(struct sk_buff *msg, const struct sk_buff *skb,
		    const struct nfnlq_ext_room *room, unsigned int n)
{
	struct nlattr *all, *one;
	unsigned int i;

	all = nla_nest_start(msg, NIMBO_NFNLQ_A_EXT);
	if (!all)
		return -EMSGSIZE;
	for (i = 0; i < n; i++) {
		one = nla_nest_start(msg, room[i].ext->id);
		if (!one)
			return -EMSGSIZE;
		if (room[i].ext->fill_payload(msg, skb, room[i].size) > 0)
			nla_nest_end(msg, one);
		else
			nla_nest_cancel(msg, one);
	}
	nla_nest_end(msg, all);
	return 0;
}

static struct sk_buff *packet_msg(const struct nf_queue_entry *entry,
				  u16 queue)
{
	const struct sk_buff *skb = entry->skb;
	struct nfnlq_ext_room room[NFNLQ_EXT_MAX];
	unsigned int copy = min_t(unsigned int, skb->len, NIMBO_NFNLQ_COPY_MAX);
	unsigned int n, i, size;
	struct sk_buff *msg;
	struct nlattr *data;
	void *hdr;

	n = ext_measure(skb, room);
	size = nla_total_size(sizeof(u16)) +		/* QUEUE */
	       2 * nla_total_size(sizeof(u32)) +	/* ID, LEN */
	       2 * nla_total_size(sizeof(u8)) +		/* FAMILY, HOOK */
	       nla_total_size(copy);			/* PAYLOAD */
	if (n) {
		size += nla_total_size(0);		/* EXT */
		for (i = 0; i < n; i++)
			size += nla_total_size(room[i].size);
	}

	msg = genlmsg_new(size, GFP_ATOMIC);
	if (!msg)
		return NULL;
	hdr = genlmsg_put(msg, 0, 0, &nfnlq_family, 0, NIMBO_NFNLQ_CMD_PACKET);
	if (!hdr)
		goto fail;
	if (nla_put_u16(msg, NIMBO_NFNLQ_A_QUEUE, queue) ||
	    nla_put_u32(msg, NIMBO_NFNLQ_A_ID, entry->id) ||
	    nla_put_u8(msg, NIMBO_NFNLQ_A_FAMILY, entry->state.pf) ||
	    nla_put_u8(msg, NIMBO_NFNLQ_A_HOOK, entry->state.hook) ||
	    nla_put_u32(msg, NIMBO_NFNLQ_A_LEN, skb->len))
		goto fail;
	data = nla_reserve(msg, NIMBO_NFNLQ_A_PAYLOAD, copy);
	if (!data || skb_copy_bits(skb, 0, nla_data(data), copy))
		goto fail;
	if (n && ext_fill(msg, skb, room, n))
		goto fail;
	genlmsg_end(msg, hdr);
	return msg;
fail:
	nlmsg_free(msg);
	return NULL;
}

static int nfnlq_enqueue(struct nf_queue_entry *entry, unsigned int queuenum)
{
	struct net *net = entry->state.net;
	struct nfnlq_instance *inst;
	struct sk_buff *msg;
	int err;

	rcu_read_lock();
	inst = queuenum <= U16_MAX ? instance_lookup(net, queuenum) : NULL;
	if (!inst) {
		err = -ESRCH;
		goto out;
	}

	spin_lock_bh(&inst->lock);
	if (inst->dead || inst->len >= NFNLQ_QUEUE_MAXLEN) {
		err = inst->dead ? -ESRCH : -ENOSPC;
		spin_unlock_bh(&inst->lock);
		goto out;
	}
	entry->id = ++inst->next_id;
	spin_unlock_bh(&inst->lock);

	msg = packet_msg(entry, queuenum);
	if (!msg) {
		err = -ENOMEM;
		goto out;
	}

	/* Queued before it is sent, so that a quick verdict finds it. */
	spin_lock_bh(&inst->lock);
	if (inst->dead) {
		spin_unlock_bh(&inst->lock);
		nlmsg_free(msg);
		err = -ESRCH;
		goto out;
	}
	list_add_tail(&entry->list, &inst->entries);
	inst->len++;
	err = genlmsg_unicast(net, msg, inst->portid);
	if (err < 0) {
		list_del(&entry->list);
		inst->len--;
	}
	spin_unlock_bh(&inst->lock);
out:
	rcu_read_unlock();
	return err < 0 ? err : 0;
}

static void nfnlq_hook_drop(struct net *net)
{
	instances_drop(net, NULL, NULL);
}

static const struct nf_queue_handler nfnlq_handler = {
	.outfn		= nfnlq_enqueue,
	.nf_hook_drop	= nfnlq_hook_drop,
};

static bool entry_uses_dev(const struct nf_queue_entry *entry, const void *dev)
{
	if (entry->state.in == dev || entry->state.out == dev)
		return true;
#if IS_ENABLED(CONFIG_BRIDGE_NETFILTER)
	if (entry->physin == dev || entry->physout == dev)
		return true;
#endif
	return false;
}

/* Queued packets must not pin a device that goes away. */
static int nfnlq_netdev_event(struct notifier_block *nb, unsigned long event,
			      void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);

	if (event == NETDEV_DOWN)
		instances_drop(dev_net(dev), entry_uses_dev, dev);
	return NOTIFY_DONE;
}

static struct notifier_block nfnlq_netdev_nb = {
	.notifier_call = nfnlq_netdev_event,
};

/* A listener that closes its socket unbinds its queues. */
static int nfnlq_netlink_event(struct notifier_block *nb, unsigned long event,
			       void *ptr)
{
	struct netlink_notify *n = ptr;

	if (event == NETLINK_URELEASE && n->protocol == NETLINK_GENERIC &&
	    n->portid)
		instances_destroy(n->net, n->portid);
	return NOTIFY_DONE;
}

static struct notifier_block nfnlq_netlink_nb = {
	.notifier_call = nfnlq_netlink_event,
};

static int nfnlq_bind(struct sk_buff *skb, struct genl_info *info)
{
	struct net *net = genl_info_net(info);
	struct nfnlq_instance *inst, *cur;
	u16 queue;
	int err = 0;

	if (!info->attrs[NIMBO_NFNLQ_A_QUEUE])
		return -EINVAL;
	queue = nla_get_u16(info->attrs[NIMBO_NFNLQ_A_QUEUE]);

	inst = kzalloc(sizeof(*inst), GFP_KERNEL);
	if (!inst)
		return -ENOMEM;
	write_pnet(&inst->net, net);
	inst->portid = info->snd_portid;
	inst->queue = queue;
	spin_lock_init(&inst->lock);
	INIT_LIST_HEAD(&inst->entries);

	spin_lock_bh(&nfnlq_instances_lock);
	hlist_for_each_entry(cur, &nfnlq_instances, node) {
		if (cur->queue == queue && net_eq(read_pnet(&cur->net), net)) {
			err = cur->portid == inst->portid ? 0 : -EBUSY;
			break;
		}
	}
	if (!cur)
		hlist_add_head_rcu(&inst->node, &nfnlq_instances);
	spin_unlock_bh(&nfnlq_instances_lock);
	if (cur)
		kfree(inst);
	return err;
}

static int nfnlq_unbind(struct sk_buff *skb, struct genl_info *info)
{
	struct net *net = genl_info_net(info);
	struct nfnlq_instance *inst;
	int err = -ENODEV;
	u16 queue;

	if (!info->attrs[NIMBO_NFNLQ_A_QUEUE])
		return -EINVAL;
	queue = nla_get_u16(info->attrs[NIMBO_NFNLQ_A_QUEUE]);

	spin_lock_bh(&nfnlq_instances_lock);
	hlist_for_each_entry(inst, &nfnlq_instances, node) {
		if (inst->queue != queue || !net_eq(read_pnet(&inst->net), net))
			continue;
		if (inst->portid != info->snd_portid) {
			err = -EPERM;
			break;
		}
		instance_destroy(inst);
		err = 0;
		break;
	}
	spin_unlock_bh(&nfnlq_instances_lock);
	return err;
}

/* Caller holds rcu_read_lock(). */
static void ext_parse(const struct sk_buff *skb, const struct nlattr *all)
{
	const struct nimbo_nfnlq_ext *ext;
	const struct nlattr *a;
	int rem;

	nla_for_each_nested(a, all, rem) {
		list_for_each_entry_rcu(ext, &nfnlq_exts, list) {
			if (nla_type(a) == ext->id)
				ext->parse(skb, a);
		}
	}
}

static struct nf_queue_entry *instance_take(struct nfnlq_instance *inst, u32 id)
{
	struct nf_queue_entry *entry;

	spin_lock_bh(&inst->lock);
	list_for_each_entry(entry, &inst->entries, list) {
		if (entry->id == id) {
			list_del(&entry->list);
			inst->len--;
			spin_unlock_bh(&inst->lock);
			return entry;
		}
	}
	spin_unlock_bh(&inst->lock);
	return NULL;
}

static int nfnlq_verdict(struct sk_buff *skb, struct genl_info *info)
{
	struct nlattr **attrs = info->attrs;
	struct net *net = genl_info_net(info);
	struct nf_queue_entry *entry;
	struct nfnlq_instance *inst;
	u32 verdict;
	int err = 0;

	if (!attrs[NIMBO_NFNLQ_A_QUEUE] || !attrs[NIMBO_NFNLQ_A_ID] ||
	    !attrs[NIMBO_NFNLQ_A_VERDICT])
		return -EINVAL;
	verdict = nla_get_u32(attrs[NIMBO_NFNLQ_A_VERDICT]);
	if (verdict != NF_ACCEPT && verdict != NF_DROP)
		return -EINVAL;

	rcu_read_lock();
	inst = instance_lookup(net, nla_get_u16(attrs[NIMBO_NFNLQ_A_QUEUE]));
	if (!inst) {
		err = -ENODEV;
		goto out;
	}
	/* Only the bound listener decides on its packets. */
	if (inst->portid != info->snd_portid) {
		err = -EPERM;
		goto out;
	}
	entry = instance_take(inst, nla_get_u32(attrs[NIMBO_NFNLQ_A_ID]));
	if (!entry) {
		err = -ENOENT;
		goto out;
	}
	if (attrs[NIMBO_NFNLQ_A_EXT])
		ext_parse(entry->skb, attrs[NIMBO_NFNLQ_A_EXT]);
	nf_reinject(entry, verdict);
out:
	rcu_read_unlock();
	return err;
}

static const struct nla_policy nfnlq_policy[NIMBO_NFNLQ_A_MAX + 1] = {
	[NIMBO_NFNLQ_A_QUEUE]	= { .type = NLA_U16 },
	[NIMBO_NFNLQ_A_ID]	= { .type = NLA_U32 },
	[NIMBO_NFNLQ_A_FAMILY]	= { .type = NLA_U8 },
	[NIMBO_NFNLQ_A_HOOK]	= { .type = NLA_U8 },
	[NIMBO_NFNLQ_A_LEN]	= { .type = NLA_U32 },
	[NIMBO_NFNLQ_A_PAYLOAD]	= { .type = NLA_BINARY },
	[NIMBO_NFNLQ_A_VERDICT]	= { .type = NLA_U32 },
	/* Its content is each extension's own business. */
	[NIMBO_NFNLQ_A_EXT]	= { .type = NLA_NESTED },
};

static const struct genl_small_ops nfnlq_ops[] = {
	{
		.cmd	= NIMBO_NFNLQ_CMD_BIND,
		.doit	= nfnlq_bind,
		.flags	= GENL_UNS_ADMIN_PERM,
	},
	{
		.cmd	= NIMBO_NFNLQ_CMD_UNBIND,
		.doit	= nfnlq_unbind,
		.flags	= GENL_UNS_ADMIN_PERM,
	},
	{
		.cmd	= NIMBO_NFNLQ_CMD_VERDICT,
		.doit	= nfnlq_verdict,
		.flags	= GENL_UNS_ADMIN_PERM,
	},
};

static struct genl_family nfnlq_family __ro_after_init = {
	.name		= NIMBO_NFNLQ_GENL_NAME,
	.version	= NIMBO_NFNLQ_GENL_VERSION,
	.maxattr	= NIMBO_NFNLQ_A_MAX,
	.policy		= nfnlq_policy,
	.netnsok	= true,
	.module		= THIS_MODULE,
	.small_ops	= nfnlq_ops,
	.n_small_ops	= ARRAY_SIZE(nfnlq_ops),
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
	.resv_start_op	= NIMBO_NFNLQ_CMD_MAX + 1,
#endif
};

/* Until 5.12 every network namespace had its own queue backend. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 12, 0)
#define NFNLQ_PERNET_HANDLER 1
#endif

static int __net_init nfnlq_net_init(struct net *net)
{
#ifdef NFNLQ_PERNET_HANDLER
	nf_register_queue_handler(net, &nfnlq_handler);
#endif
	return 0;
}

static void __net_exit nfnlq_net_exit(struct net *net)
{
#ifdef NFNLQ_PERNET_HANDLER
	nf_unregister_queue_handler(net);
	synchronize_rcu();
#endif
	instances_destroy(net, 0);
}

static struct pernet_operations nfnlq_net_ops = {
	.init	= nfnlq_net_init,
	.exit	= nfnlq_net_exit,
};

/*
 * The kernel keeps one queue handler: a second registration warns and
 * replaces the first, and unloading either backend then leaves the other
 * without one. nfnetlink_queue holds the queue's nfnetlink subsystem while
 * it is loaded, so holding it here tells whether it came first; a module
 * notifier keeps it from loading later (on 5.10 it registers its handler
 * before it asks for the subsystem).
 */
#define NFNLQ_RIVAL	"nfnetlink_queue"

static const struct nfnetlink_subsystem nfnlq_queue_claim = {
	.name		= "nfnlq-extension",
	.subsys_id	= NFNL_SUBSYS_QUEUE,
	.owner		= THIS_MODULE,
};

static int nfnlq_module_notify(struct notifier_block *nb, unsigned long state,
			       void *data)
{
	const struct module *mod = data;

	if (state != MODULE_STATE_COMING || strcmp(mod->name, NFNLQ_RIVAL))
		return NOTIFY_DONE;
	pr_err("nfnlq-extension: refusing to load " NFNLQ_RIVAL
	       ": nfnlq-extension is the netfilter queue backend, unload it first\n");
	return notifier_from_errno(-EBUSY);
}

static struct notifier_block nfnlq_module_nb = {
	.notifier_call	= nfnlq_module_notify,
};

static int nfnlq_claim_backend(void)
{
	int err;

	err = register_module_notifier(&nfnlq_module_nb);
	if (err)
		return err;
	err = nfnetlink_subsys_register(&nfnlq_queue_claim);
	if (err) {
		unregister_module_notifier(&nfnlq_module_nb);
		if (err == -EBUSY)
			pr_err("nfnlq-extension: " NFNLQ_RIVAL
			       " is the netfilter queue backend, unload it first\n");
	}
	return err;
}

static void nfnlq_release_backend(void)
{
	nfnetlink_subsys_unregister(&nfnlq_queue_claim);
	unregister_module_notifier(&nfnlq_module_nb);
}

static int __init nfnlq_init(void)
{
	int err;

	err = nfnlq_claim_backend();
	if (err)
		return err;
	err = genl_register_family(&nfnlq_family);
	if (err)
		goto err_claim;
	err = netlink_register_notifier(&nfnlq_netlink_nb);
	if (err)
		goto err_genl;
	err = register_netdevice_notifier(&nfnlq_netdev_nb);
	if (err)
		goto err_netlink;
	err = register_pernet_subsys(&nfnlq_net_ops);
	if (err)
		goto err_netdev;
#ifndef NFNLQ_PERNET_HANDLER
	nf_register_queue_handler(&nfnlq_handler);
#endif
	return 0;

err_netdev:
	unregister_netdevice_notifier(&nfnlq_netdev_nb);
err_netlink:
	netlink_unregister_notifier(&nfnlq_netlink_nb);
err_genl:
	genl_unregister_family(&nfnlq_family);
err_claim:
	nfnlq_release_backend();
	return err;
}

static void __exit nfnlq_exit(void)
{
#ifndef NFNLQ_PERNET_HANDLER
	nf_unregister_queue_handler();
	synchronize_rcu();	/* no enqueue is still running */
#endif
	genl_unregister_family(&nfnlq_family);
	unregister_pernet_subsys(&nfnlq_net_ops);
	unregister_netdevice_notifier(&nfnlq_netdev_nb);
	netlink_unregister_notifier(&nfnlq_netlink_nb);
	rcu_barrier();		/* instances freed by kfree_rcu */
	/* Only now may another backend take the queue. */
	nfnlq_release_backend();
}

module_init(nfnlq_init);
module_exit(nfnlq_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("netfilter queue with extension data (nfnlq-extension stand-in)");
MODULE_ALIAS("nimbo_nfnlq_ext");
MODULE_ALIAS_GENL_FAMILY(NIMBO_NFNLQ_GENL_NAME);
