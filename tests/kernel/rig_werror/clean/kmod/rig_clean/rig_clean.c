// SPDX-License-Identifier: GPL-2.0
/* Compiles without a warning: built with -Werror, it loads in the guest. */
#include <linux/module.h>

static int __init rig_clean_init(void)
{
	return 0;
}
module_init(rig_clean_init);

static void __exit rig_clean_exit(void)
{
}
module_exit(rig_clean_exit);

MODULE_DESCRIPTION("rig test: a module without warnings");
MODULE_LICENSE("GPL");
