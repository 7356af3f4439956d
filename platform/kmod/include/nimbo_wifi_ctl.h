/* SPDX-License-Identifier: GPL-2.0 */
/*
 * nimbo_wifi: test-control family of the stand-in Wi-Fi driver.
 *
 * The stand-in serves "nifs" virtual interfaces (wlan0, ...), each with its
 * own generic-netlink family "nimbo_wifi_famN" and multicast group "event"
 * (interface 0 also lists a decoy group "events" first).  Tests steer it
 * through the family NIMBO_WIFI_CTL_FAMILY:
 *
 *   RESET        [IF]                  forget items, errors, counters, logs
 *   ADD_ITEM     IF CMD ATTR DATA      append a reply item: command CMD
 *                                      answers with attribute ATTR = DATA
 *                                      (dump commands: one message per item)
 *   CLEAR_ITEMS  IF CMD                drop the items of CMD
 *   SET_ERROR    IF CMD ERRNO          answer CMD with -ERRNO (0 clears)
 *   GET_STATE    IF [CMD [ATTR]]       reply: IFNAME FAMILY FAMILY_ID
 *                                      IOCTL_COUNT REQ_TOTAL; with CMD also
 *                                      REQ_COUNT LAST_FLAGS LAST_ATTRS
 *                                      ITEM_COUNT; with ATTR also DATA (the
 *                                      last item of CMD with that ATTR)
 *   SET_IWNAME   IF [DATA]             SIOCGIWNAME answers these 16 bytes
 *                                      instead of the family name
 *   EMIT         IF GROUP DATA [COUNT] multicast DATA (raw attributes) on
 *                                      the interface's group GROUP, COUNT
 *                                      times (default once; an event flood)
 *   SET_MODE     IF CMD MODE [ERRNO]   answer CMD as a broken driver does
 *                                      (enum nimbo_wifi_mode; 0 restores)
 *
 * Setters store their value as the reply of the matching getter; a
 * station list is the items of command 6 (attribute 14), which commands
 * 5, 7 and 15 look up, count and remove from.
 */
#ifndef NIMBO_WIFI_CTL_H
#define NIMBO_WIFI_CTL_H

#define NIMBO_WIFI_CTL_FAMILY "nimbo_wifi_ctl"
#define NIMBO_WIFI_FAMILY_FMT "nimbo_wifi_fam%d"
#define NIMBO_WIFI_IFNAME_FMT "wlan%d"
#define NIMBO_WIFI_MAX_IFS 8
#define NIMBO_WIFI_EVENT_GROUP "event"
#define NIMBO_WIFI_DECOY_GROUP "events"
#define NIMBO_WIFI_MAX_ITEMS 512
#define NIMBO_WIFI_MAX_DATA 8192
#define NIMBO_WIFI_MAX_DUMP_DATA 1024
#define NIMBO_WIFI_MAX_EMIT 1024

enum nimbo_wifi_ctl_cmd {
	NWCTL_CMD_UNSPEC,
	NWCTL_CMD_RESET,
	NWCTL_CMD_ADD_ITEM,
	NWCTL_CMD_CLEAR_ITEMS,
	NWCTL_CMD_SET_ERROR,
	NWCTL_CMD_GET_STATE,
	NWCTL_CMD_SET_IWNAME,
	NWCTL_CMD_EMIT,
	NWCTL_CMD_SET_MODE,
	NWCTL_CMD_MAX = NWCTL_CMD_SET_MODE,
};

enum nimbo_wifi_ctl_attr {
	NWCTL_A_UNSPEC,
	NWCTL_A_IF,		/* u32 interface index */
	NWCTL_A_CMD,		/* u32 driver command */
	NWCTL_A_ATTR,		/* u32 reply attribute */
	NWCTL_A_DATA,		/* bytes */
	NWCTL_A_ERRNO,		/* u32 positive errno */
	NWCTL_A_GROUP,		/* u32: 0 "event", 1 the decoy */
	NWCTL_A_IFNAME,		/* text */
	NWCTL_A_FAMILY,		/* text */
	NWCTL_A_FAMILY_ID,	/* u32 */
	NWCTL_A_IOCTL_COUNT,	/* u32 SIOCGIWNAME queries answered */
	NWCTL_A_REQ_TOTAL,	/* u32 requests of all commands */
	NWCTL_A_REQ_COUNT,	/* u32 requests of CMD */
	NWCTL_A_LAST_FLAGS,	/* u32 netlink flags of the last CMD request */
	NWCTL_A_LAST_ATTRS,	/* bytes: attributes of the last CMD request */
	NWCTL_A_ITEM_COUNT,	/* u32 items of CMD */
	NWCTL_A_MODE,		/* u32 enum nimbo_wifi_mode */
	NWCTL_A_COUNT,		/* u32 event copies, <= NIMBO_WIFI_MAX_EMIT */
	NWCTL_A_MAX = NWCTL_A_COUNT,
};

enum nimbo_wifi_group {
	NIMBO_WIFI_GROUP_EVENT,
	NIMBO_WIFI_GROUP_DECOY,
};

/*
 * Misbehaviour of a command (the setter's value is still stored).  The
 * reply is the command's reply items; "no acknowledgment" means the
 * handler answers -EINTR, after which the kernel sends nothing more.
 */
enum nimbo_wifi_mode {
	NIMBO_WIFI_MODE_NORMAL,
	/* reply and acknowledgment under another sequence number; no right one */
	NIMBO_WIFI_MODE_WRONG_SEQ,
	NIMBO_WIFI_MODE_TWICE,		/* the reply twice, two acknowledgments */
	/* reply flagged NLM_F_MULTI, then the acknowledgment, no end-of-dump */
	NIMBO_WIFI_MODE_MULTI,
	NIMBO_WIFI_MODE_POS_ERROR,	/* an error message carrying +ERRNO */
	/* reply whose length claims 64 bytes more than sent; no acknowledgment */
	NIMBO_WIFI_MODE_TRUNC_MSG,
	NIMBO_WIFI_MODE_TRUNC_ERR,	/* an error message cut inside its header */
	/*
	 * reply ending in an attribute header whose length runs past the
	 * message; then the acknowledgment
	 */
	NIMBO_WIFI_MODE_TRUNC_ATTR,
	NIMBO_WIFI_MODE_MAX = NIMBO_WIFI_MODE_TRUNC_ATTR,
};

#endif /* NIMBO_WIFI_CTL_H */
