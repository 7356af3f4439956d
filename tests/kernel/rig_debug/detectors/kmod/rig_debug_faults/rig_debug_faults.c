// SPDX-License-Identifier: GPL-2.0
/*
 * One deliberate fault per detector of the rig's debugging kernel, made on
 * request: writing a name to /sys/kernel/debug/rig_debug_faults/fault makes
 *
 *   lockdep   two mutexes taken in both orders (a possible deadlock)
 *   sleep     a sleeping call under a spinlock
 *   leak      memory allocated and forgotten (kmemleak)
 *   oob       a read past a heap object (KASAN)
 *   uaf       a read of a freed heap object (KASAN)
 *   shift     a shift past the width of int (UBSAN)
 *   odebug    a freed object holding an active timer
 *   list      an entry added twice to a list
 */
#include <linux/compiler.h>
#include <linux/debugfs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/uaccess.h>

static struct dentry *faults_dir;
static DEFINE_MUTEX(lock_a);
static DEFINE_MUTEX(lock_b);
static DEFINE_SPINLOCK(spin);
static int shift_by = 40;

struct timed {
	struct timer_list timer;
};

static void timed_fn(struct timer_list *t)
{
}

static void fault_lockdep(void)
{
	mutex_lock(&lock_a);
	mutex_lock(&lock_b);
	mutex_unlock(&lock_b);
	mutex_unlock(&lock_a);
	mutex_lock(&lock_b);
	mutex_lock(&lock_a);
	mutex_unlock(&lock_a);
	mutex_unlock(&lock_b);
}

static void fault_sleep(void)
{
	spin_lock(&spin);
	might_sleep();
	spin_unlock(&spin);
}

static void fault_leak(void)
{
	char *p = kmalloc(200, GFP_KERNEL);

	if (p)
		memset(p, 0x5a, 200);
	OPTIMIZER_HIDE_VAR(p);
}

static void fault_oob(void)
{
	char *p = kmalloc(16, GFP_KERNEL);
	size_t i = 16;

	if (!p)
		return;
	OPTIMIZER_HIDE_VAR(i);
	pr_info("rig_debug_faults: read %d\n", READ_ONCE(p[i]));
	kfree(p);
}

static void fault_uaf(void)
{
	char *p = kmalloc(64, GFP_KERNEL);

	if (!p)
		return;
	kfree(p);
	OPTIMIZER_HIDE_VAR(p);
	pr_info("rig_debug_faults: read %d\n", READ_ONCE(p[8]));
}

static void fault_shift(void)
{
	int by = READ_ONCE(shift_by);

	pr_info("rig_debug_faults: shifted %d\n", 1 << by);
}

static void fault_odebug(void)
{
	struct timed *t = kzalloc(sizeof(*t), GFP_KERNEL);

	if (!t)
		return;
	timer_setup(&t->timer, timed_fn, 0);
	mod_timer(&t->timer, jiffies + 3600 * HZ);
	/* ODEBUG reports this and takes the timer off before it could fire. */
	kfree(t);
}

static void fault_list(void)
{
	LIST_HEAD(head);
	struct list_head entry;

	list_add(&entry, &head);
	list_add(&entry, &head);
}

static const struct {
	const char *name;
	void (*make)(void);
} faults[] = {
	{ "lockdep", fault_lockdep },
	{ "sleep", fault_sleep },
	{ "leak", fault_leak },
	{ "oob", fault_oob },
	{ "uaf", fault_uaf },
	{ "shift", fault_shift },
	{ "odebug", fault_odebug },
	{ "list", fault_list },
};

static ssize_t fault_write(struct file *file, const char __user *ubuf,
			   size_t len, loff_t *ppos)
{
	char name[16], *n;
	size_t i;

	if (len == 0 || len >= sizeof(name))
		return -EINVAL;
	if (copy_from_user(name, ubuf, len))
		return -EFAULT;
	name[len] = '\0';
	n = strim(name);
	for (i = 0; i < ARRAY_SIZE(faults); i++) {
		if (!strcmp(n, faults[i].name)) {
			faults[i].make();
			return len;
		}
	}
	return -EINVAL;
}

static const struct file_operations fault_fops = {
	.owner = THIS_MODULE,
	.write = fault_write,
};

static int __init faults_init(void)
{
	faults_dir = debugfs_create_dir("rig_debug_faults", NULL);
	debugfs_create_file("fault", 0200, faults_dir, NULL, &fault_fops);
	return 0;
}
module_init(faults_init);

static void __exit faults_exit(void)
{
	debugfs_remove_recursive(faults_dir);
}
module_exit(faults_exit);

MODULE_DESCRIPTION("rig test: one fault per detector of the debugging kernel");
MODULE_LICENSE("GPL");
