// SPDX-License-Identifier: GPL-2.0
/*
 * nimbo_wifi: stand-in for the router's Wi-Fi driver.
 *
 * A few virtual interfaces, each served by its own generic-netlink family
 * whose name the interface reports to SIOCGIWNAME.  Every command of the
 * driver protocol is answered from per-interface reply items that setters
 * change and tests load through the "nimbo_wifi_ctl" family.
 */
#include <linux/etherdevice.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include <linux/version.h>
#include <net/genetlink.h>
#include <net/iw_handler.h>

#include <nimbo_wifi_ctl.h>

// Emulates a driver whose state can be scripted. A request reaches nw_doit, or nw_dump_start and
// then nw_dumpit, is matched to its interface by family id, is recorded, and is answered from that
// interface's item list. The control handlers edit the same nw_iface state, so both sides take
// nw_lock around it. Loading builds the shared operation table, then the interfaces, then the
// control family; unloading removes the control family first, because its handlers index the
// interface array.
#define NW_ATTR_IFNAME		1
#define NW_ATTR_MAC		4
#define NW_ATTR_VALUE		9
#define NW_ATTR_STA_INFO	13
#define NW_ATTR_STA_ENTRY	14
#define NW_ATTR_MAX		30

#define NW_CMD_MESH_LIST	4
#define NW_CMD_STA_ENTRY	5
#define NW_CMD_STA_LIST		6
#define NW_CMD_STA_NUM		7
#define NW_CMD_DISASSOC		15
// The highest command number, inclusive. The per-command arrays have one slot more, so a number
// must be checked against it before it is used as an index.
#define NW_CMD_MAX		67
// nw_build_ops registers no command 0, so an event cannot be mistaken for the reply to a command.
#define NW_EVENT_CMD		0

static unsigned int nifs = 2;
module_param(nifs, uint, 0444);
MODULE_PARM_DESC(nifs, "number of virtual interfaces (1-8)");

// One attribute of the reply to cmd, with its payload in the same allocation. List order is reply
// order, and several items may share cmd and attr.
struct nw_item {
	struct list_head list;
	u8 cmd;
	u16 attr;
	u32 len;
	u8 data[];
};

// The latest request of one command: its netlink flags and a copy of the raw bytes after the
// generic-netlink header. attrs is owned here and is NULL whenever len is 0.
struct nw_last {
	u32 flags;
	u32 len;
	u8 *attrs;
};

// Arrays are indexed by command number. The registered family is embedded here and the net device
// keeps a pointer to the structure, so it must not move or be freed while either is registered.
struct nw_iface {
	int index;
	struct net_device *dev;
	struct genl_family family;
	int event_group;	/* index of "event" in the family's groups */
	struct list_head items;
	unsigned int n_items;
	// Zero or a negative errno. A nonzero entry takes precedence over mode.
	int err[NW_CMD_MAX + 1];
	u8 mode[NW_CMD_MAX + 1];
	// Kept positive, because NIMBO_WIFI_MODE_POS_ERROR sends it with that sign.
	u32 mode_err[NW_CMD_MAX + 1];
	u32 req_count[NW_CMD_MAX + 1];
	struct nw_last last[NW_CMD_MAX + 1];
	u32 req_total;
	u32 ioctl_count;
	bool iwname_set;
	// Raw bytes: a name that fills all IFNAMSIZ bytes has no terminating NUL.
	char iwname[IFNAMSIZ];
};

/* Serialises driver commands, control commands and name queries. */
static DEFINE_MUTEX(nw_lock);
static struct nw_iface *nw_ifaces;
// Counts the interface being created too, so that a failed load also cleans up that one.
static unsigned int nw_count;
// Shared by every interface's family, so it can be freed only after all of them are unregistered.
static struct genl_ops *nw_ops;

/* A setter's value becomes the reply of its getter. */
struct nw_setter {
	// The payload of attribute set_attr in a set_cmd request is stored as item get_attr of
	// get_cmd. In the first row, attribute 23 of command 22 comes back as attribute 8 of command
	// 26.
	u8 set_cmd, set_attr, get_cmd, get_attr;
};

// nw_apply_setter uses the first row whose command matches and whose attribute is present.
// set_attr indexes the parsed attribute table, so it must not exceed NW_ATTR_MAX.
static const struct nw_setter nw_setters[] = {
	{ 22, 23, 26, 8 },	/* mesh configuration */
	{ 30, 9, 31, 9 },	/* backhaul */
	{ 32, 9, 33, 9 },	/* mesh mode */
	{ 34, 4, 35, 4 },	/* mesh MAC */
	{ 36, 4, 37, 4 },	/* mesh AP MAC */
	{ 38, 9, 39, 9 },	/* mesh version */
	{ 40, 9, 41, 9 },	/* controller address */
	{ 42, 9, 43, 9 },	/* uplink rate */
	{ 44, 9, 45, 9 },	/* ethernet mode */
	{ 46, 9, 47, 9 },	/* hop */
	{ 48, 9, 49, 9 },	/* AP limit */
	{ 50, 9, 51, 9 },	/* mesh id */
	{ 52, 9, 53, 9 },	/* debug */
	{ 54, 28, 55, 28 },	/* model */
};

static const struct genl_multicast_group nw_groups[] = {
	{ .name = NIMBO_WIFI_EVENT_GROUP },
};

static const struct genl_multicast_group nw_groups_decoy[] = {
	{ .name = NIMBO_WIFI_DECOY_GROUP },
	{ .name = NIMBO_WIFI_EVENT_GROUP },
};

// The binary entries set no length limit, so code that reads a MAC address has to check for
// ETH_ALEN bytes itself.
static const struct nla_policy nw_policy[NW_ATTR_MAX + 1] = {
	[1] = { .type = NLA_NUL_STRING },
	[2] = { .type = NLA_BINARY },
	[3] = { .type = NLA_U32 },
	[4 ... 8] = { .type = NLA_BINARY },
	[9] = { .type = NLA_U32 },
	[10 ... 15] = { .type = NLA_BINARY },
	[16 ... 18] = { .type = NLA_U32 },
	[19 ... NW_ATTR_MAX] = { .type = NLA_BINARY },
};

/* ---- reply items ---- */

static struct nw_item *nw_item_new(u8 cmd, u16 attr, const void *data, u32 len)
{
	struct nw_item *it = kmalloc(sizeof(*it) + len, GFP_KERNEL);

	if (!it)
		return NULL;
	it->cmd = cmd;
	it->attr = attr;
	it->len = len;
	memcpy(it->data, data, len);
	return it;
}

static int nw_item_add(struct nw_iface *nw, u8 cmd, u16 attr, const void *data, u32 len)
{
	struct nw_item *it;

	// Callers hold nw_lock, which keeps this count in step with the list.
	if (nw->n_items >= NIMBO_WIFI_MAX_ITEMS)
		return -ENOSPC;
	it = nw_item_new(cmd, attr, data, len);
	if (!it)
		return -ENOMEM;
	list_add_tail(&it->list, &nw->items);
	nw->n_items++;
	return 0;
}

static void nw_item_del(struct nw_iface *nw, struct nw_item *it)
{
	list_del(&it->list);
	nw->n_items--;
	kfree(it);
}

/* Drops the items of cmd (attr < 0: every attribute). */
static void nw_items_clear(struct nw_iface *nw, int cmd, int attr)
{
	struct nw_item *it, *tmp;

	// The safe iterator is needed because nw_item_del frees the current entry.
	list_for_each_entry_safe(it, tmp, &nw->items, list)
		if (it->cmd == cmd && (attr < 0 || it->attr == attr))
			nw_item_del(nw, it);
}

static struct nw_item *nw_find_station(struct nw_iface *nw, const u8 *mac)
{
	struct nw_item *it;

	// A station is an item of the station list whose payload begins with its MAC address. The
	// first match wins; shorter items are passed over.
	list_for_each_entry(it, &nw->items, list)
		if (it->cmd == NW_CMD_STA_LIST && it->len >= ETH_ALEN &&
		    ether_addr_equal_unaligned(it->data, mac))
			return it;
	return NULL;
}

static unsigned int nw_items_of(struct nw_iface *nw, int cmd)
{
	struct nw_item *it;
	unsigned int n = 0;

	list_for_each_entry(it, &nw->items, list)
		n += it->cmd == cmd;
	return n;
}

static void nw_reset(struct nw_iface *nw)
{
	int i;

	// Only test state is cleared; the device and the family stay registered. The list head must
	// already be initialised, even for an interface whose creation failed later on.
	while (!list_empty(&nw->items))
		nw_item_del(nw, list_first_entry(&nw->items, struct nw_item, list));
	for (i = 0; i <= NW_CMD_MAX; i++) {
		kfree(nw->last[i].attrs);
		nw->last[i].attrs = NULL;
		nw->last[i].len = 0;
		nw->last[i].flags = 0;
		nw->req_count[i] = 0;
		nw->err[i] = 0;
		nw->mode[i] = 0;
		nw->mode_err[i] = 0;
	}
	nw->req_total = 0;
	nw->ioctl_count = 0;
	nw->iwname_set = false;
}

/* ---- driver families ---- */

static struct nw_iface *nw_by_family_id(u16 id)
{
	unsigned int i;

	// The kernel puts the family id into nlmsg_type of a request, so the id alone tells which
	// interface is addressed.
	for (i = 0; i < nw_count; i++)
		if (nw_ifaces[i].family.id == id)
			return &nw_ifaces[i];
	return NULL;
}

static void nw_record(struct nw_iface *nw, const struct nlmsghdr *nlh)
{
	const struct genlmsghdr *gh = nlmsg_data(nlh);
	// The command is used as an index unchecked, so callers compare it with NW_CMD_MAX first. They
	// also hold nw_lock.
	struct nw_last *last = &nw->last[gh->cmd];
	// What remains after both headers: a 28-byte message less 16 bytes of netlink header and 4 of
	// generic-netlink header leaves 8 bytes of attributes.
	int len = nlmsg_len(nlh) - GENL_HDRLEN;

	nw->req_total++;
	nw->req_count[gh->cmd]++;
	kfree(last->attrs);
	last->attrs = NULL;
	last->len = 0;
	last->flags = nlh->nlmsg_flags;
	if (len > 0) {
		last->attrs = kmemdup((const u8 *)gh + GENL_HDRLEN, len, GFP_KERNEL);
		// If the copy fails, len stays 0 and the request is still counted and answered.
		if (last->attrs)
			last->len = len;
	}
}

static void nw_apply_setter(struct nw_iface *nw, u8 cmd, struct nlattr **tb)
{
	const struct nw_setter *s;
	int i;

	// Disassociation removes the station's list entry, so later lists and computed counts no
	// longer include it. An unknown address changes nothing.
	if (cmd == NW_CMD_DISASSOC && tb[NW_ATTR_MAC] && nla_len(tb[NW_ATTR_MAC]) >= ETH_ALEN) {
		struct nw_item *sta = nw_find_station(nw, nla_data(tb[NW_ATTR_MAC]));

		if (sta)
			nw_item_del(nw, sta);
		return;
	}
	for (i = 0; i < ARRAY_SIZE(nw_setters); i++) {
		s = &nw_setters[i];
		if (s->set_cmd != cmd || !tb[s->set_attr])
			continue;
		// The old value goes first, so the getter answers with one value and not with a growing
		// list.
		nw_items_clear(nw, s->get_cmd, s->get_attr);
		nw_item_add(nw, s->get_cmd, s->get_attr, nla_data(tb[s->set_attr]),
			    nla_len(tb[s->set_attr]));
		return;
	}
}

/*
 * The reply of cmd under sequence number seq: NULL when the command has
 * nothing to answer, an ERR_PTR when it cannot be built.
 */
static struct sk_buff *nw_reply_msg(struct nw_iface *nw, struct genl_info *info, u8 cmd,
				    u32 seq, int flags)
{
	struct nlattr **tb = info->attrs;
	struct nw_item *it, *sta = NULL;
	struct sk_buff *skb;
	size_t size = 0;
	u32 stanum = 0;
	bool count_stations = false;
	void *hdr;

	// A known station is answered from its station list entry. Without a usable address or a
	// match, sta stays NULL and the items loaded for this command are used.
	if (cmd == NW_CMD_STA_ENTRY && tb[NW_ATTR_MAC] && nla_len(tb[NW_ATTR_MAC]) >= ETH_ALEN)
		sta = nw_find_station(nw, nla_data(tb[NW_ATTR_MAC]));
	// The count is computed only when no item was loaded for this command, so a test can load a
	// number that disagrees with the list. With no stations the reply still carries 0.
	if (cmd == NW_CMD_STA_NUM && !nw_items_of(nw, cmd)) {
		count_stations = true;
		stanum = nw_items_of(nw, NW_CMD_STA_LIST);
	}

	// These branches must mirror the ones that fill the message below, or the buffer comes out too
	// small. A 6-byte payload counts as 12: 4 for the header, 6 of data and 2 of padding.
	if (sta)
		size += nla_total_size(sta->len);
	else if (count_stations)
		size += nla_total_size(sizeof(u32));
	else
		list_for_each_entry(it, &nw->items, list)
			if (it->cmd == cmd)
				size += nla_total_size(it->len);
	// Even an empty item adds its 4-byte header, so zero means there is no item at all.
	if (!size)
		return NULL;

	/* Room for the trailing header of NIMBO_WIFI_MODE_TRUNC_ATTR. */
	skb = genlmsg_new(size + NLA_HDRLEN, GFP_KERNEL);
	if (!skb)
		return ERR_PTR(-ENOMEM);
	hdr = genlmsg_put(skb, info->snd_portid, seq, &nw->family, flags, cmd);
	if (!hdr)
		goto nospace;
	if (sta) {
		if (nla_put(skb, NW_ATTR_STA_INFO, sta->len, sta->data))
			goto nospace;
	} else if (count_stations) {
		if (nla_put_u32(skb, NW_ATTR_VALUE, stanum))
			goto nospace;
	} else {
		list_for_each_entry(it, &nw->items, list)
			if (it->cmd == cmd && nla_put(skb, it->attr, it->len, it->data))
				goto nospace;
	}
	genlmsg_end(skb, hdr);
	return skb;

nospace:
	nlmsg_free(skb);
	return ERR_PTR(-EMSGSIZE);
}

static int nw_send_reply(struct nw_iface *nw, struct genl_info *info, u8 cmd)
{
	struct sk_buff *skb = nw_reply_msg(nw, info, cmd, info->snd_seq, 0);

	// Without a reply this returns 0, and the kernel's ack, if requested, is the whole answer.
	if (IS_ERR_OR_NULL(skb))
		return PTR_ERR_OR_ZERO(skb);
	return genlmsg_reply(skb, info);
}

/* ---- misbehaviour ---- */

/* Sends the reply of cmd, changed by fix (may be NULL); 0 when there is none. */
static int nw_send_reply_as(struct nw_iface *nw, struct genl_info *info, u8 cmd, u32 seq,
			    int flags, void (*fix)(struct sk_buff *))
{
	struct sk_buff *skb = nw_reply_msg(nw, info, cmd, seq, flags);

	if (IS_ERR_OR_NULL(skb))
		return PTR_ERR_OR_ZERO(skb);
	// The message is complete by now, so fix can alter the final length in the header.
	if (fix)
		fix(skb);
	return genlmsg_unicast(genl_info_net(info), skb, info->snd_portid);
}

static void nw_overstate_length(struct sk_buff *skb)
{
	// The header now claims 64 bytes more than the buffer holds.
	nlmsg_hdr(skb)->nlmsg_len += 64;
}

static void nw_append_cut_attr(struct sk_buff *skb)
{
	// Uses the spare NLA_HDRLEN bytes that nw_reply_msg reserves; without them skb_put would run
	// past the buffer.
	struct nlattr *nla = skb_put(skb, NLA_HDRLEN);

	nla->nla_type = NW_ATTR_VALUE;
	// The attribute claims 204 bytes but only its 4-byte header is present. The message length
	// grows by those 4 alone, so the message itself stays consistent.
	nla->nla_len = NLA_HDRLEN + 200;
	nlmsg_hdr(skb)->nlmsg_len += NLA_HDRLEN;
}

/* An error message; cut keeps only the error code of its header. */
static int nw_send_error(struct genl_info *info, u32 seq, int error, bool cut)
{
	// A full nlmsgerr is 20 bytes, the code and a copy of the request's header; the cut form is
	// the 4-byte code alone.
	size_t len = cut ? sizeof(int) : sizeof(struct nlmsgerr);
	struct sk_buff *skb = nlmsg_new(len, GFP_KERNEL);
	struct nlmsghdr *nlh;
	struct nlmsgerr *e;

	if (!skb)
		return -ENOMEM;
	nlh = nlmsg_put(skb, info->snd_portid, seq, NLMSG_ERROR, len, 0);
	if (!nlh) {
		nlmsg_free(skb);
		return -EMSGSIZE;
	}
	e = nlmsg_data(nlh);
	e->error = error;
	if (!cut)
		memcpy(&e->msg, info->nlhdr, sizeof(e->msg));
	return genlmsg_unicast(genl_info_net(info), skb, info->snd_portid);
}

/* Answers as the command's mode says; -EINTR keeps the kernel's ack back. */
static int nw_misbehave(struct nw_iface *nw, struct genl_info *info, u8 cmd)
{
	u32 seq = info->snd_seq;

	switch (nw->mode[cmd]) {
	case NIMBO_WIFI_MODE_WRONG_SEQ:
		// With request number 7, both the reply and the hand-made ack carry 1007, and nothing is
		// sent under 7.
		nw_send_reply_as(nw, info, cmd, seq + 1000, 0, NULL);
		nw_send_error(info, seq + 1000, 0, false);
		return -EINTR;
	case NIMBO_WIFI_MODE_TWICE:
		nw_send_reply_as(nw, info, cmd, seq, 0, NULL);
		nw_send_reply_as(nw, info, cmd, seq, 0, NULL);
		// This ack is additional: returning 0 lets the kernel send its own when the request asked
		// for one.
		nw_send_error(info, seq, 0, false);
		return 0;
	case NIMBO_WIFI_MODE_MULTI:
		// The flag announces further parts, but no NLMSG_DONE is sent after this one message.
		nw_send_reply_as(nw, info, cmd, seq, NLM_F_MULTI, NULL);
		return 0;
	case NIMBO_WIFI_MODE_POS_ERROR:
		nw_send_error(info, seq, nw->mode_err[cmd], false);
		return -EINTR;
	case NIMBO_WIFI_MODE_TRUNC_MSG:
		nw_send_reply_as(nw, info, cmd, seq, 0, nw_overstate_length);
		return -EINTR;
	case NIMBO_WIFI_MODE_TRUNC_ERR:
		nw_send_error(info, seq, -EIO, true);
		return -EINTR;
	case NIMBO_WIFI_MODE_TRUNC_ATTR:
		nw_send_reply_as(nw, info, cmd, seq, 0, nw_append_cut_attr);
		return 0;
	}
	// Reached by a mode without a case above, which gets the normal reply.
	return nw_send_reply(nw, info, cmd);
}

static int nw_doit(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_by_family_id(info->nlhdr->nlmsg_type);
	u8 cmd = info->genlhdr->cmd;
	int ret;

	// Checked before the lock and before any per-command array is touched.
	if (!nw || cmd > NW_CMD_MAX)
		return -ENODEV;
	mutex_lock(&nw_lock);
	// Recording comes first, so refused requests are counted and kept as well.
	nw_record(nw, info->nlhdr);
	if (!info->attrs || !info->attrs[NW_ATTR_IFNAME]) {
		ret = -EINVAL;
	} else if (nw->err[cmd]) {
		// A forced error leaves the items alone; the setter is not applied.
		ret = nw->err[cmd];
	} else if (nw->mode[cmd]) {
		// The change is made even when the answer is spoiled, so a later getter returns the new
		// value.
		nw_apply_setter(nw, cmd, info->attrs);
		ret = nw_misbehave(nw, info, cmd);
	} else {
		nw_apply_setter(nw, cmd, info->attrs);
		ret = nw_send_reply(nw, info, cmd);
	}
	mutex_unlock(&nw_lock);
	return ret;
}

static u8 nw_dump_cmd(const struct netlink_callback *cb)
{
	const struct genlmsghdr *gh = nlmsg_data(cb->nlh);

	return gh->cmd;
}

static int nw_dump_start(struct netlink_callback *cb)
{
	struct nw_iface *nw = nw_by_family_id(cb->nlh->nlmsg_type);
	u8 cmd = nw_dump_cmd(cb);
	int ret;

	if (!nw || cmd > NW_CMD_MAX)
		return -ENODEV;
	mutex_lock(&nw_lock);
	// The start callback runs once per dump while nw_dumpit may run many times, so the request is
	// counted here and only once.
	nw_record(nw, cb->nlh);
	ret = nw->err[cmd];
	mutex_unlock(&nw_lock);
	cb->args[0] = 0;
	return ret;
}

/* One message per item of the command; cb->args[0] counts items sent. */
static int nw_dumpit(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct nw_iface *nw = nw_by_family_id(cb->nlh->nlmsg_type);
	u8 cmd = nw_dump_cmd(cb);
	struct nw_item *it;
	long index = 0, sent = 0;
	bool stuck = false;

	if (!nw)
		return -ENODEV;
	mutex_lock(&nw_lock);
	list_for_each_entry(it, &nw->items, list) {
		void *hdr;

		if (it->cmd != cmd)
			continue;
		// Skips what earlier calls delivered: with args[0] at 3, the items at 0, 1 and 2 are
		// passed over. A position is kept and not a pointer, because the lock is released between
		// calls and an item may be freed.
		if (index++ < cb->args[0])
			continue;
		hdr = genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				  &nw->family, NLM_F_MULTI, cmd);
		if (!hdr) {
			stuck = true;
			break;
		}
		if (nla_put(skb, it->attr, it->len, it->data)) {
			// Removes the half-written message, so the buffer ends after the last complete one.
			genlmsg_cancel(skb, hdr);
			stuck = true;
			break;
		}
		genlmsg_end(skb, hdr);
		cb->args[0]++;
		sent++;
	}
	/* An item too large for an empty message is skipped, not retried. */
	if (stuck && !sent)
		cb->args[0]++;
	mutex_unlock(&nw_lock);
	// A positive length makes netlink call again; a call that adds nothing returns 0 and ends the
	// dump.
	return skb->len;
}

/* ---- name query (wireless extensions) ---- */

static int nw_giwname(struct net_device *dev, struct iw_request_info *info,
		      union iwreq_data *wrqu, char *extra)
{
	// The device's private area holds only a pointer, stored by nw_iface_create before the device
	// is registered.
	struct nw_iface *nw = *(struct nw_iface **)netdev_priv(dev);

	mutex_lock(&nw_lock);
	nw->ioctl_count++;
	if (nw->iwname_set)
		memcpy(wrqu->name, nw->iwname, IFNAMSIZ);
	else
		strscpy(wrqu->name, nw->family.name, IFNAMSIZ);
	mutex_unlock(&nw_lock);
	return 0;
}

static const iw_handler nw_wext_handlers[] = {
	[IW_IOCTL_IDX(SIOCGIWNAME)] = nw_giwname,
};

static const struct iw_handler_def nw_wext = {
	.standard = nw_wext_handlers,
	.num_standard = ARRAY_SIZE(nw_wext_handlers),
};

static netdev_tx_t nw_xmit(struct sk_buff *skb, struct net_device *dev)
{
	// Nothing is transmitted. The buffer is freed here, so the return value must say it was taken,
	// or the stack would queue it again.
	dev->stats.tx_dropped++;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

static const struct net_device_ops nw_netdev_ops = {
	.ndo_start_xmit = nw_xmit,
};

static void nw_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &nw_netdev_ops;
	dev->wireless_handlers = &nw_wext;
}

/* ---- test control ---- */

static struct genl_family nw_ctl_family;

static const struct nla_policy nw_ctl_policy[NWCTL_A_MAX + 1] = {
	[NWCTL_A_IF] = { .type = NLA_U32 },
	[NWCTL_A_CMD] = { .type = NLA_U32 },
	[NWCTL_A_ATTR] = { .type = NLA_U32 },
	[NWCTL_A_DATA] = { .type = NLA_BINARY },
	[NWCTL_A_ERRNO] = { .type = NLA_U32 },
	[NWCTL_A_GROUP] = { .type = NLA_U32 },
	[NWCTL_A_MODE] = { .type = NLA_U32 },
	[NWCTL_A_COUNT] = { .type = NLA_U32 },
};

static struct nw_iface *nw_ctl_iface(struct genl_info *info)
{
	u32 i;

	// NULL stands for a missing index as well as one out of range. A negative index from user
	// space arrives as a large unsigned number and fails the range check.
	if (!info->attrs[NWCTL_A_IF])
		return NULL;
	i = nla_get_u32(info->attrs[NWCTL_A_IF]);
	return i < nw_count ? &nw_ifaces[i] : NULL;
}

static int nw_ctl_cmd_of(struct genl_info *info)
{
	u32 cmd;

	if (!info->attrs[NWCTL_A_CMD])
		return -EINVAL;
	cmd = nla_get_u32(info->attrs[NWCTL_A_CMD]);
	// Callers only test the sign: a valid command is 0 to NW_CMD_MAX, anything else is negative.
	return cmd <= NW_CMD_MAX ? cmd : -EINVAL;
}

static int nw_ctl_reset(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	unsigned int i;

	mutex_lock(&nw_lock);
	// When nw is NULL, every interface is reset.
	for (i = 0; i < nw_count; i++)
		if (!nw || nw == &nw_ifaces[i])
			nw_reset(&nw_ifaces[i]);
	mutex_unlock(&nw_lock);
	return 0;
}

static int nw_ctl_add_item(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	int cmd = nw_ctl_cmd_of(info);
	struct nlattr *data = info->attrs[NWCTL_A_DATA];
	u32 attr, max;
	int ret;

	if (!nw || cmd < 0 || !data || !info->attrs[NWCTL_A_ATTR])
		return -EINVAL;
	attr = nla_get_u32(info->attrs[NWCTL_A_ATTR]);
	// Items of the two dump commands have their own size limit, since nw_dumpit must fit each one
	// whole into a message.
	max = cmd == NW_CMD_STA_LIST || cmd == NW_CMD_MESH_LIST ? NIMBO_WIFI_MAX_DUMP_DATA
								 : NIMBO_WIFI_MAX_DATA;
	// Attribute numbers use 14 bits; the top two bits of nla_type are flags. Numbers above
	// NW_ATTR_MAX are accepted.
	if (attr < 1 || attr > 0x3fff || nla_len(data) > max)
		return -EINVAL;
	mutex_lock(&nw_lock);
	ret = nw_item_add(nw, cmd, attr, nla_data(data), nla_len(data));
	mutex_unlock(&nw_lock);
	return ret;
}

static int nw_ctl_clear_items(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	int cmd = nw_ctl_cmd_of(info);

	if (!nw || cmd < 0)
		return -EINVAL;
	mutex_lock(&nw_lock);
	nw_items_clear(nw, cmd, -1);
	mutex_unlock(&nw_lock);
	return 0;
}

static int nw_ctl_set_error(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	int cmd = nw_ctl_cmd_of(info);
	u32 err;

	if (!nw || cmd < 0 || !info->attrs[NWCTL_A_ERRNO])
		return -EINVAL;
	err = nla_get_u32(info->attrs[NWCTL_A_ERRNO]);
	if (err > MAX_ERRNO)
		return -EINVAL;
	mutex_lock(&nw_lock);
	// The positive code is stored negated, so 5 becomes -5, and 0 removes the error.
	nw->err[cmd] = -(int)err;
	mutex_unlock(&nw_lock);
	return 0;
}

static int nw_ctl_set_mode(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	int cmd = nw_ctl_cmd_of(info);
	u32 mode, err = 0;

	if (!nw || cmd < 0 || !info->attrs[NWCTL_A_MODE])
		return -EINVAL;
	mode = nla_get_u32(info->attrs[NWCTL_A_MODE]);
	if (info->attrs[NWCTL_A_ERRNO])
		err = nla_get_u32(info->attrs[NWCTL_A_ERRNO]);
	if (mode > NIMBO_WIFI_MODE_MAX || err > MAX_ERRNO)
		return -EINVAL;
	mutex_lock(&nw_lock);
	// Both values are replaced together, so leaving out the code sets it back to 0. A forced error
	// set for the same command still wins in nw_doit.
	nw->mode[cmd] = mode;
	nw->mode_err[cmd] = err;
	mutex_unlock(&nw_lock);
	return 0;
}

static int nw_ctl_put_state(struct sk_buff *skb, struct nw_iface *nw, int cmd, int attr)
{
	struct nw_item *it, *found = NULL;

	if (nla_put_string(skb, NWCTL_A_IFNAME, netdev_name(nw->dev)) ||
	    nla_put_string(skb, NWCTL_A_FAMILY, nw->family.name) ||
	    nla_put_u32(skb, NWCTL_A_FAMILY_ID, nw->family.id) ||
	    nla_put_u32(skb, NWCTL_A_IOCTL_COUNT, nw->ioctl_count) ||
	    nla_put_u32(skb, NWCTL_A_REQ_TOTAL, nw->req_total))
		return -EMSGSIZE;
	// A negative cmd or attr ends the answer early, so the caller gets just the parts it selected.
	if (cmd < 0)
		return 0;
	if (nla_put_u32(skb, NWCTL_A_REQ_COUNT, nw->req_count[cmd]) ||
	    nla_put_u32(skb, NWCTL_A_LAST_FLAGS, nw->last[cmd].flags) ||
	    nla_put(skb, NWCTL_A_LAST_ATTRS, nw->last[cmd].len, nw->last[cmd].attrs) ||
	    nla_put_u32(skb, NWCTL_A_ITEM_COUNT, nw_items_of(nw, cmd)))
		return -EMSGSIZE;
	if (attr < 0)
		return 0;
	// The search goes on to the end, so the item added last is reported when several share the
	// attribute. Without a match the data attribute is left out.
	list_for_each_entry(it, &nw->items, list)
		if (it->cmd == cmd && it->attr == attr)
			found = it;
	if (found && nla_put(skb, NWCTL_A_DATA, found->len, found->data))
		return -EMSGSIZE;
	return 0;
}

static int nw_ctl_get_state(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	// A missing command is allowed and gives -1. The check below refuses one that is present but
	// out of range.
	int cmd = info->attrs[NWCTL_A_CMD] ? nw_ctl_cmd_of(info) : -1;
	int attr = info->attrs[NWCTL_A_ATTR] ? nla_get_u32(info->attrs[NWCTL_A_ATTR]) : -1;
	struct sk_buff *msg;
	void *hdr;
	int ret;

	if (!nw || (info->attrs[NWCTL_A_CMD] && cmd < 0))
		return -EINVAL;
	msg = genlmsg_new(NIMBO_WIFI_MAX_DATA + 2 * NLMSG_GOODSIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	hdr = genlmsg_put_reply(msg, info, &nw_ctl_family, 0, NWCTL_CMD_GET_STATE);
	if (!hdr) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	mutex_lock(&nw_lock);
	ret = nw_ctl_put_state(msg, nw, cmd, attr);
	mutex_unlock(&nw_lock);
	if (ret) {
		nlmsg_free(msg);
		return ret;
	}
	// The message holds copies of the state, so it can be sent after the lock is released.
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

static int nw_ctl_set_iwname(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	struct nlattr *data = info->attrs[NWCTL_A_DATA];

	if (!nw)
		return -EINVAL;
	mutex_lock(&nw_lock);
	nw->iwname_set = !!data;
	// Clearing first pads a short name with NULs and leaves nothing of a longer earlier one.
	memset(nw->iwname, 0, sizeof(nw->iwname));
	if (data)
		memcpy(nw->iwname, nla_data(data), min_t(int, nla_len(data), IFNAMSIZ));
	mutex_unlock(&nw_lock);
	return 0;
}

/* One event on group grp of the interface's family. */
static int nw_emit_one(struct nw_iface *nw, unsigned int grp, const struct nlattr *data)
{
	struct sk_buff *msg;
	void *hdr;
	int ret;

	msg = genlmsg_new(nla_len(data), GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	// Port and sequence 0 mark a message that the kernel sends unasked.
	hdr = genlmsg_put(msg, 0, 0, &nw->family, 0, NW_EVENT_CMD);
	if (!hdr) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	/* The test hands over whole attributes, well-formed or not. */
	skb_put_data(msg, nla_data(data), nla_len(data));
	genlmsg_end(msg, hdr);
	ret = genlmsg_multicast(&nw->family, msg, 0, grp, GFP_KERNEL);
	// -ESRCH means that nobody listens on the group, which counts as success.
	return ret == -ESRCH ? 0 : ret;
}

static int nw_ctl_emit(struct sk_buff *skb, struct genl_info *info)
{
	struct nw_iface *nw = nw_ctl_iface(info);
	struct nlattr *data = info->attrs[NWCTL_A_DATA];
	u32 group = info->attrs[NWCTL_A_GROUP] ? nla_get_u32(info->attrs[NWCTL_A_GROUP]) : 0;
	u32 count = info->attrs[NWCTL_A_COUNT] ? nla_get_u32(info->attrs[NWCTL_A_COUNT]) : 1;
	unsigned int grp;
	u32 i;
	int ret = 0;

	// nw_lock is not needed here, since only fields fixed at creation are used. A count of 0
	// passes and sends nothing.
	if (!nw || !data || nla_len(data) > NIMBO_WIFI_MAX_DATA || count > NIMBO_WIFI_MAX_EMIT)
		return -EINVAL;
	// The decoy group exists only where the event group is not first, which is interface 0.
	// Elsewhere asking for it gives -EINVAL.
	if (group == NIMBO_WIFI_GROUP_EVENT)
		grp = nw->event_group;
	else if (group == NIMBO_WIFI_GROUP_DECOY && nw->event_group > 0)
		grp = 0;
	else
		return -EINVAL;

	/* A listener whose socket is full loses copies; the flood goes on. */
	for (i = 0; i < count && !ret; i++) {
		ret = nw_emit_one(nw, grp, data);
		if (ret == -ENOBUFS)
			ret = 0;
	}
	return ret;
}

#define NW_CTL_OP(c, fn) { .cmd = (c), .doit = (fn), \
	.validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP }

static const struct genl_ops nw_ctl_ops[] = {
	NW_CTL_OP(NWCTL_CMD_RESET, nw_ctl_reset),
	NW_CTL_OP(NWCTL_CMD_ADD_ITEM, nw_ctl_add_item),
	NW_CTL_OP(NWCTL_CMD_CLEAR_ITEMS, nw_ctl_clear_items),
	NW_CTL_OP(NWCTL_CMD_SET_ERROR, nw_ctl_set_error),
	NW_CTL_OP(NWCTL_CMD_GET_STATE, nw_ctl_get_state),
	NW_CTL_OP(NWCTL_CMD_SET_IWNAME, nw_ctl_set_iwname),
	NW_CTL_OP(NWCTL_CMD_EMIT, nw_ctl_emit),
	NW_CTL_OP(NWCTL_CMD_SET_MODE, nw_ctl_set_mode),
};

static struct genl_family nw_ctl_family = {
	.name = NIMBO_WIFI_CTL_FAMILY,
	.version = 1,
	.maxattr = NWCTL_A_MAX,
	.policy = nw_ctl_policy,
	.ops = nw_ctl_ops,
	.n_ops = ARRAY_SIZE(nw_ctl_ops),
	.module = THIS_MODULE,
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
	.resv_start_op = NWCTL_CMD_MAX + 1,
#endif
};

/* ---- setup ---- */

static bool nw_cmd_unused(int cmd)
{
	// These numbers get no operation, so the kernel rejects them itself and nw_doit never sees
	// them.
	return cmd == 0 || cmd == 3 || cmd == 10;
}

static int nw_build_ops(void)
{
	int cmd, n = 0;

	// Room for commands 1 to 67; with 3 and 10 left out, 65 entries are filled and 65 is returned.
	nw_ops = kcalloc(NW_CMD_MAX, sizeof(*nw_ops), GFP_KERNEL);
	if (!nw_ops)
		return -ENOMEM;
	for (cmd = 1; cmd <= NW_CMD_MAX; cmd++) {
		struct genl_ops *op;

		if (nw_cmd_unused(cmd))
			continue;
		op = &nw_ops[n++];
		op->cmd = cmd;
		op->validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP;
		// The two list commands are served by dumps alone and all others by single requests alone.
		if (cmd == NW_CMD_MESH_LIST || cmd == NW_CMD_STA_LIST) {
			op->start = nw_dump_start;
			op->dumpit = nw_dumpit;
		} else {
			op->doit = nw_doit;
		}
	}
	return n;
}

static void nw_iface_destroy(struct nw_iface *nw)
{
	// A zero id means the family was never registered, and a NULL dev the same for the device, so
	// a partly created interface can be passed in.
	if (nw->family.id)
		genl_unregister_family(&nw->family);
	if (nw->dev) {
		unregister_netdev(nw->dev);
		free_netdev(nw->dev);
	}
	// Taken only after unregistering, which waits for running handlers. Those take nw_lock
	// themselves, so holding it earlier could deadlock.
	mutex_lock(&nw_lock);
	nw_reset(nw);
	mutex_unlock(&nw_lock);
}

static int nw_iface_create(struct nw_iface *nw, int index, int n_ops)
{
	struct genl_family *fam = &nw->family;
	int ret;

	nw->index = index;
	// Done before anything can fail, because cleanup walks this list. On failure this function
	// leaves the rest to nw_destroy_all.
	INIT_LIST_HEAD(&nw->items);

	snprintf(fam->name, GENL_NAMSIZ, NIMBO_WIFI_FAMILY_FMT, index);
	fam->version = 1;
	fam->maxattr = NW_ATTR_MAX;
	fam->policy = nw_policy;
	fam->ops = nw_ops;
	fam->n_ops = n_ops;
	fam->module = THIS_MODULE;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
	// No command reaches this number, so the kernel's stricter header checks for newer commands do
	// not apply.
	fam->resv_start_op = NW_CMD_MAX + 1;
#endif
	/* Interface 0 lists a longer group starting with "event" first. */
	if (index == 0) {
		fam->mcgrps = nw_groups_decoy;
		fam->n_mcgrps = ARRAY_SIZE(nw_groups_decoy);
		nw->event_group = 1;
	} else {
		fam->mcgrps = nw_groups;
		fam->n_mcgrps = ARRAY_SIZE(nw_groups);
		nw->event_group = 0;
	}

	nw->dev = alloc_netdev(sizeof(struct nw_iface *), NIMBO_WIFI_IFNAME_FMT, NET_NAME_ENUM,
			       nw_setup);
	if (!nw->dev)
		return -ENOMEM;
	*(struct nw_iface **)netdev_priv(nw->dev) = nw;
	eth_hw_addr_random(nw->dev);
	// Name queries can arrive from here on, so the private pointer and the family name are already
	// set.
	ret = register_netdev(nw->dev);
	if (ret) {
		free_netdev(nw->dev);
		// Tells nw_iface_destroy that there is no device left to unregister or free.
		nw->dev = NULL;
		return ret;
	}

	ret = genl_register_family(fam);
	if (ret) {
		// Keeps nw_iface_destroy from unregistering this family; the device is still registered
		// and is removed there.
		fam->id = 0;
		return ret;
	}
	return 0;
}

static void nw_destroy_all(void)
{
	unsigned int i;

	for (i = 0; i < nw_count; i++)
		nw_iface_destroy(&nw_ifaces[i]);
	// Freed last, since the registered families live in this array and point to nw_ops.
	kfree(nw_ifaces);
	kfree(nw_ops);
	nw_ifaces = NULL;
	nw_ops = NULL;
	nw_count = 0;
}

static int __init nimbo_wifi_init(void)
{
	unsigned int i;
	int n_ops, ret;

	if (nifs < 1 || nifs > NIMBO_WIFI_MAX_IFS)
		return -EINVAL;
	n_ops = nw_build_ops();
	if (n_ops < 0)
		return n_ops;
	nw_ifaces = kcalloc(nifs, sizeof(*nw_ifaces), GFP_KERNEL);
	if (!nw_ifaces) {
		kfree(nw_ops);
		return -ENOMEM;
	}
	for (i = 0; i < nifs; i++) {
		// Raised before creation so that the failing interface is cleaned up too: with three
		// wanted and a failure at i = 1, nw_count is 2 and both are destroyed. The zeroed
		// allocation makes its unset fields read as not registered.
		nw_count = i + 1;
		ret = nw_iface_create(&nw_ifaces[i], i, n_ops);
		if (ret)
			goto fail;
	}
	// Registered last, so that control commands find every interface ready.
	ret = genl_register_family(&nw_ctl_family);
	if (ret)
		goto fail;
	return 0;

fail:
	nw_destroy_all();
	return ret;
}

static void __exit nimbo_wifi_exit(void)
{
	// Goes first, so that no control command can run while the interfaces are being freed.
	genl_unregister_family(&nw_ctl_family);
	nw_destroy_all();
}

module_init(nimbo_wifi_init);
module_exit(nimbo_wifi_exit);

MODULE_DESCRIPTION("Stand-in Wi-Fi driver: per-interface generic-netlink families");
MODULE_LICENSE("GPL");
