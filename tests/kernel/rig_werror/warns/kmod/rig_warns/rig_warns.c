// SPDX-License-Identifier: GPL-2.0
/* Compiles with one warning (an unused variable): the rig must refuse it. */
#include <linux/module.h>

static int __init rig_warns_init(void)
{
	int unused;

	return 0;
}
module_init(rig_warns_init);

MODULE_DESCRIPTION("rig test: a module with a compiler warning");
MODULE_LICENSE("GPL");
