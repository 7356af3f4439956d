/* SPDX-License-Identifier: MIT */
/* libflow_ctl: port rules of the hardware flow manager ("/dev/traffic_classify").
 *
 * A port rule is the caller's record in the driver's layout; the library
 * only passes its address.  After each successful change it runs the
 * hardware-NAT tool.  Results: 0, or FLOWMGR_LIB_FAIL when the device
 * cannot be opened or the request fails.
 *
 * The process must provide the platform debug functions
 *     int get_itf_dbg_switch(int, int);
 *     int halcy_itf_printf(const char *, ...);
 * which the library calls on failure but does not link.
 */
#ifndef FLOW_CTL_H
#define FLOW_CTL_H

#ifdef __cplusplus
extern "C" {
#endif

#define FLOWMGR_LIB_DEVICE "/dev/traffic_classify"
#define FLOWMGR_LIB_FAIL 5

/* _IOW('e', nr, 4-byte argument): the rule's address on the router. */
#define FLOWMGR_IOC_ADD_RULE 0x40046500
#define FLOWMGR_IOC_DEL_RULE 0x40046501
#define FLOWMGR_IOC_CLEAN_RULES 0x40046502

int flowmgr_lib_ioctl(int request, void *arg);
/* port_rule must not be null: a null rule aborts the process. */
int flowmgr_lib_add(void *port_rule);
int flowmgr_lib_del(void *port_rule);
int flowmgr_lib_clean(void *port_rule);
/* 1 on every platform. */
int Product_judge(void);

#ifdef __cplusplus
}
#endif

#endif
