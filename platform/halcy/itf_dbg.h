/* SPDX-License-Identifier: MIT */
/* Stand-in for the platform's interface debug functions, which the process
 * loading libflow_ctl provides.  The switch starts off; tests turn it on. */
#ifndef HALCY_ITF_DBG_H
#define HALCY_ITF_DBG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero while debug output of (module, level) is wanted. */
int get_itf_dbg_switch(int module, int level);
int halcy_itf_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Test controls: the switch every query answers, and the arguments of the
 * last query (both -1 before the first). */
void itf_dbg_set_switch(int on);
void itf_dbg_last_query(int *module, int *level);

#ifdef __cplusplus
}
#endif

#endif
