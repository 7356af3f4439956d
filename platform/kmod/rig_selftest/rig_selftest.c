// SPDX-License-Identifier: GPL-2.0
/*
 * Self-test of the kernel test rig: binds to the "rig,selftest" node that
 * the rig adds to the guest's device tree and shows its "rig,value"
 * property in debugfs. A passing read proves module loading, device-tree
 * additions and debugfs at once.
 *
 * Its "fault" file makes real kernel reports on request, for the rig's own
 * test that a report fails the run: "warn" a WARN, "redzone" a write one
 * byte past a slab object (reported by SLUB's red zones or KASAN).
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

static struct dentry *rig_selftest_dir;
static u32 rig_selftest_value;

static void rig_selftest_redzone(void)
{
	u8 *obj = kmalloc(48, GFP_KERNEL);

	if (!obj)
		return;
	/* The object's whole size, so that the byte lands in the red zone. */
	obj[ksize(obj)] = 0x5a;
	kfree(obj);
}

static ssize_t rig_selftest_fault(struct file *file, const char __user *ubuf,
				  size_t len, loff_t *ppos)
{
	char req[16];

	if (len >= sizeof(req))
		return -EINVAL;
	if (copy_from_user(req, ubuf, len))
		return -EFAULT;
	req[len] = '\0';
	strim(req);
	if (!strcmp(req, "warn"))
		WARN(1, "rig_selftest: warning on request\n");
	else if (!strcmp(req, "redzone"))
		rig_selftest_redzone();
	else
		return -EINVAL;
	return len;
}

static const struct file_operations rig_selftest_fault_fops = {
	.owner	= THIS_MODULE,
	.write	= rig_selftest_fault,
};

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
	debugfs_create_file("fault", 0200, rig_selftest_dir, NULL,
			    &rig_selftest_fault_fops);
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
