// SPDX-License-Identifier: GPL-2.0
/*
 * ct_dpi_verdict: carries the verdict of a user-space DPI engine onto
 * connections.
 *
 * The "nimbo-connantiy" match tags connections with a verdict attribute
 * (TRACK), picks out the URL-bearing packets of tagged connections that
 * still wait for a verdict (QUERY), and tests the verdict against a mask
 * (VERDICT). Packets a QUERY rule sends to the queue carry their URL; the
 * engine's answer stores its verdict on the connection.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/rhashtable.h>
#include <linux/netfilter/x_tables.h>
#include <net/netlink.h>
#include <net/netfilter/nf_conntrack.h>
#include "nimbo_ct_attr.h"
#include "nimbo_nfnlq_ext.h"
#include "nimbo_xthostset.h"
#include "xt_nimbo_connantiy.h"

#define REZUZ_ATTR_ID	0x20003

/* The verdict attribute: a 64-byte conntrack-attr node. */
struct rezuz_node {
	struct nimbo_ct_attr_hdr hdr;	/* conntrack-attr's */
	u64			 verdict;	/* host order; 0: none yet */
	u8			 unused[24];
};

static_assert(offsetof(struct rezuz_node, verdict) == 32, "verdict at 32");
static_assert(sizeof(struct rezuz_node) == 64, "node from the 64-byte cache");

static const struct nla_policy rezuz_verdict_policy[NIMBO_CONNANTIY_ATTR_MAX + 1] = {
	[NIMBO_CONNANTIY_ATTR_VERDICT] = { .type = NLA_U32 },
};

/* Caller holds rcu_read_lock(). */
static struct rezuz_node *rezuz_find(const struct sk_buff *skb,
				     struct nf_conn **ctp)
{
	struct nimbo_ct_attr_key key;
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);

	if (ctp)
		*ctp = ct;
	if (!ct)
		return NULL;	/* no connection, or untracked */

	memset(&key, 0, sizeof(key));
	key.ct = ct;
	key.id = REZUZ_ATTR_ID;
	return rhashtable_lookup_fast(&__nimbo_ct_attr_table, &key,
				      __nimbo_ct_attr_table.p);
}

static bool rezuz_track(struct nf_conn *ct)
{
	struct rezuz_node *node;
	int err;

	node = kmem_cache_alloc(__nimbo_ct_attr_cachep_64, GFP_ATOMIC);
	if (!node)
		return false;
	node->verdict = 0;
	err = nimbo_ct_attr_attach(ct, REZUZ_ATTR_ID, &node->hdr, 0);
	if (!err)
		return true;
	kmem_cache_free(__nimbo_ct_attr_cachep_64, node);
	/* Another CPU tagged the connection first. */
	return err == -EEXIST;
}

static bool rezuz_eval(const struct sk_buff *skb, u32 mode, u32 mask)
{
	struct rezuz_node *node;
	struct nf_conn *ct;

	node = rezuz_find(skb, &ct);
	if (!ct)
		return false;
	if (!node)
		return mode == NIMBO_CONNANTIY_MODE_TRACK && rezuz_track(ct);

	switch (mode) {
	case NIMBO_CONNANTIY_MODE_TRACK:
		return true;
	case NIMBO_CONNANTIY_MODE_VERDICT:
		return ((u32)READ_ONCE(node->verdict) & mask) != 0;
	case NIMBO_CONNANTIY_MODE_QUERY:
		return READ_ONCE(node->verdict) == 0 &&
		       pktinspect_calc_url_length(skb) > 0;
	}
	return false;
}

static bool rezuz_match(const struct sk_buff *skb, struct xt_action_param *par)
{
	const struct xt_nimbo_connantiy_info *info = par->matchinfo;
	bool invert = info->flags & NIMBO_CONNANTIY_FLAG_INVERT;

	return rezuz_eval(skb, info->flags & NIMBO_CONNANTIY_FLAG_MODE_MASK,
			  info->verdict_mask) ^ invert;
}

static int rezuz_check(const struct xt_mtchk_param *par)
{
	const struct xt_nimbo_connantiy_info *info = par->matchinfo;
	u32 mode = info->flags & NIMBO_CONNANTIY_FLAG_MODE_MASK;

	if (!mode || (mode & (mode - 1)))
		return -EINVAL;
	/* Without conntrack in the namespace no packet has a connection. */
	return nf_ct_netns_get(par->net, par->family);
}

static void rezuz_destroy(const struct xt_mtdtor_param *par)
{
	nf_ct_netns_put(par->net, par->family);
}

static unsigned int calc_size(const struct sk_buff *skb)
{
	int len;

	if (!rezuz_find(skb, NULL))
		return 0;
	len = pktinspect_calc_url_length(skb);
	if (len <= 0)
		return 0;
	/* Aligned size of an attribute holding the URL and its NUL. */
	return (len + 8) & ~3;
}

static int fill_payload(struct sk_buff *msg, const struct sk_buff *skb,
			unsigned int size)
{
	struct nlattr *attr;
	void *url;

	if (size <= 3)
		return 0;
	attr = nla_reserve(msg, NIMBO_CONNANTIY_ATTR_URL, size - 4);
	if (!attr)
		return 0;
	url = nla_data(attr);
	memset(url, 0, size - 4);
	pktinspect_parse_url(skb, url, size - 4);
	return 1;
}

static void parse(const struct sk_buff *skb, const struct nlattr *attr)
{
	struct nlattr *tb[NIMBO_CONNANTIY_ATTR_MAX + 1];
	struct rezuz_node *node;

	if (!(attr->nla_type & NLA_F_NESTED) ||
	    nla_parse_nested(tb, NIMBO_CONNANTIY_ATTR_MAX, attr,
			     rezuz_verdict_policy, NULL)) {
		pr_warn("connantiy: invalid user response!\n");
		return;
	}
	if (!tb[NIMBO_CONNANTIY_ATTR_VERDICT])
		return;
	/* Answers never create the attribute: only TRACK does. */
	node = rezuz_find(skb, NULL);
	if (!node)
		return;
	WRITE_ONCE(node->verdict,
		   (u64)ntohl(nla_get_be32(tb[NIMBO_CONNANTIY_ATTR_VERDICT])));
}

static struct nimbo_nfnlq_ext rezuz_ext = {
	.list		= LIST_HEAD_INIT(rezuz_ext.list),
	.calc_size	= calc_size,
	.fill_payload	= fill_payload,
	.parse		= parse,
	.id		= NIMBO_CONNANTIY_QUEUE_EXT_ID,
};

static struct xt_match rezuz_mt_reg[] __read_mostly = {
	{
		.name		= "nimbo-connantiy",
		.revision	= 0,
		.family		= NFPROTO_UNSPEC,
		.match		= rezuz_match,
		.checkentry	= rezuz_check,
		.destroy	= rezuz_destroy,
		.matchsize	= sizeof(struct xt_nimbo_connantiy_info),
		.me		= THIS_MODULE,
	},
};

static int __init rezuz_init(void)
{
	int err;

	err = nimbo_ct_attr_register(REZUZ_ATTR_ID,
				     __nimbo_ct_attrnode64_deleter);
	if (err)
		return err;
	err = nimbo_nfnlq_ext_register(&rezuz_ext);
	if (err)
		goto err_attr;
	err = xt_register_matches(rezuz_mt_reg, ARRAY_SIZE(rezuz_mt_reg));
	if (err)
		goto err_ext;
	return 0;

err_ext:
	nimbo_nfnlq_ext_unregister(&rezuz_ext);
err_attr:
	nimbo_ct_attr_unregister(REZUZ_ATTR_ID);
	return err;
}

static void __exit rezuz_exit(void)
{
	xt_unregister_matches(rezuz_mt_reg, ARRAY_SIZE(rezuz_mt_reg));
	nimbo_nfnlq_ext_unregister(&rezuz_ext);
	nimbo_ct_attr_unregister(REZUZ_ATTR_ID);
}

module_init(rezuz_init);
module_exit(rezuz_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("nimbo conntrack attr: rezuz_dpi");
MODULE_ALIAS("ipt_nimbo_connantiy");
MODULE_ALIAS("ip6t_nimbo_connantiy");
MODULE_SOFTDEP("pre: nimbo-xthostset");
MODULE_SOFTDEP("pre: nfnlq-extension");
MODULE_SOFTDEP("pre: conntrack-attr");
