// SPDX-License-Identifier: GPL-2.0
/*
 * Self-test of the kernel test rig: binds to the "rig,selftest" node that
 * the rig adds to the guest's device tree and shows its "rig,value"
 * property in debugfs. A passing read proves module loading, device-tree
 * additions and debugfs at once.
 */
#include <linux/debugfs.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>

static struct dentry *rig_selftest_dir;
static u32 rig_selftest_value;

static int rig_selftest_probe(struct platform_device *pdev)
{
	int err;

	err = of_property_read_u32(pdev->dev.of_node, "rig,value",
				   &rig_selftest_value);
	if (err)
		return err;
	debugfs_create_u32("value", 0444, rig_selftest_dir,
			   &rig_selftest_value);
	return 0;
}

static const struct of_device_id rig_selftest_of_match[] = {
	{ .compatible = "rig,selftest" },
	{ }
};
MODULE_DEVICE_TABLE(of, rig_selftest_of_match);

static struct platform_driver rig_selftest_driver = {
	.probe = rig_selftest_probe,
	.driver = {
		.name = "rig_selftest",
		.of_match_table = rig_selftest_of_match,
	},
};

static int __init rig_selftest_init(void)
{
	int err;

	rig_selftest_dir = debugfs_create_dir("rig_selftest", NULL);
	err = platform_driver_register(&rig_selftest_driver);
	if (err)
		debugfs_remove_recursive(rig_selftest_dir);
	return err;
}

static void __exit rig_selftest_exit(void)
{
	platform_driver_unregister(&rig_selftest_driver);
	debugfs_remove_recursive(rig_selftest_dir);
}

module_init(rig_selftest_init);
module_exit(rig_selftest_exit);

MODULE_DESCRIPTION("Kernel test rig self-test");
MODULE_LICENSE("GPL");
