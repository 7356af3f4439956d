// SPDX-License-Identifier: GPL-2.0
/*
 * Self-test of the kernel test rig: binds to the "rig,selftest" node that
 * the rig adds to the guest's device tree and shows its "rig,value"
 * property in debugfs. A passing read proves module loading, device-tree
 * additions and debugfs at once.
 *
 * Its "fault" file makes real kernel reports on request, for the rig's own
 * test that a report fails the run. Each fault needs its detector in the
 * kernel; without it the write fails with EOPNOTSUPP:
 *   warn          a WARN
 *   redzone       a write one byte past a slab object (SLUB red zones, KASAN)
 *   uaf           a read of a freed object (KASAN)
 *   shift         a shift past the width of its type (UBSAN in this module)
 *   atomic_sleep  a might-sleep check with preemption off (DEBUG_ATOMIC_SLEEP)
 *   lock_order    two mutexes taken in both orders (lockdep)
 *   leak          an object nobody points to any more (kmemleak)
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/preempt.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

static struct dentry *rig_selftest_dir;
static u32 rig_selftest_value;

static void rig_selftest_warn(void)
{
	WARN(1, "rig_selftest: warning on request\n");
}

static void rig_selftest_redzone(void)
{
	u8 *obj = kmalloc(48, GFP_KERNEL);

	if (!obj)
		return;
	/* The object's whole size, so that the byte lands in the red zone. */
	obj[ksize(obj)] = 0x5a;
	kfree(obj);
}

static void rig_selftest_uaf(void)
{
	u8 *obj = kmalloc(48, GFP_KERNEL);

	if (!obj)
		return;
	kfree(obj);
	pr_info("rig_selftest: freed byte %u\n", READ_ONCE(obj[0]));
}

/* Not a constant, so that the compiler cannot see the shift is too wide. */
static unsigned int rig_selftest_width = 40;

static void rig_selftest_shift(void)
{
	u32 one = 1;

	pr_info("rig_selftest: shifted %u\n", one << READ_ONCE(rig_selftest_width));
}

static void rig_selftest_atomic_sleep(void)
{
	preempt_disable();
	might_sleep();
	preempt_enable();
}

static DEFINE_MUTEX(rig_selftest_lock_a);
static DEFINE_MUTEX(rig_selftest_lock_b);

/* One after the other: lockdep sees the inversion without a deadlock. */
static void rig_selftest_lock_order(void)
{
	mutex_lock(&rig_selftest_lock_a);
	mutex_lock(&rig_selftest_lock_b);
	mutex_unlock(&rig_selftest_lock_b);
	mutex_unlock(&rig_selftest_lock_a);

	mutex_lock(&rig_selftest_lock_b);
	mutex_lock(&rig_selftest_lock_a);
	mutex_unlock(&rig_selftest_lock_a);
	mutex_unlock(&rig_selftest_lock_b);
}

static void *rig_selftest_kept;

static void rig_selftest_leak(void)
{
	WRITE_ONCE(rig_selftest_kept, kmalloc(96, GFP_KERNEL));
	WRITE_ONCE(rig_selftest_kept, NULL);
}

static const struct rig_selftest_fault {
	const char *name;
	bool detected;
	void (*make)(void);
} rig_selftest_faults[] = {
	{ "warn", true, rig_selftest_warn },
	{ "redzone", true, rig_selftest_redzone },
	{ "uaf", IS_ENABLED(CONFIG_KASAN), rig_selftest_uaf },
	{ "shift", IS_ENABLED(CONFIG_UBSAN), rig_selftest_shift },
	{ "atomic_sleep", IS_ENABLED(CONFIG_DEBUG_ATOMIC_SLEEP),
	  rig_selftest_atomic_sleep },
	{ "lock_order", IS_ENABLED(CONFIG_PROVE_LOCKING),
	  rig_selftest_lock_order },
	{ "leak", IS_ENABLED(CONFIG_DEBUG_KMEMLEAK), rig_selftest_leak },
};

static ssize_t rig_selftest_fault(struct file *file, const char __user *ubuf,
				  size_t len, loff_t *ppos)
{
	char req[16];
	unsigned int i;

	if (len >= sizeof(req))
		return -EINVAL;
	if (copy_from_user(req, ubuf, len))
		return -EFAULT;
	req[len] = '\0';
	strim(req);
	for (i = 0; i < ARRAY_SIZE(rig_selftest_faults); i++) {
		const struct rig_selftest_fault *f = &rig_selftest_faults[i];

		if (strcmp(req, f->name))
			continue;
		if (!f->detected)
			return -EOPNOTSUPP;
		f->make();
		return len;
	}
	return -EINVAL;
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
