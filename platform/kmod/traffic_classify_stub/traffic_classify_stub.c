// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the flow-manager driver behind /dev/traffic_classify.
 *
 * Accepts the add, delete and clear requests (_IOW('e', 0..2, 4 bytes)),
 * whose argument is the address of the caller's port rule, and records
 * each with the rule's first `rule_len` bytes in
 * /sys/kernel/debug/traffic_classify_stub/log (writing to it clears it),
 * alongside every open and release.  The parameter `fail`, an errno
 * value, makes every request fail with it.
 */
#include <linux/debugfs.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/ioctl.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>

// Emulates a flow manager as a misc character device that takes rule requests, keeps no rules and
// only logs what it was given. The ioctl handler checks the request number, copies the start of
// the caller's rule, writes one log line and returns the configured error or 0. Opens, releases
// and requests append to one buffer under a mutex, which the debugfs log file prints and resets.
// Both module parameters are read afresh on each request, so a change applies from the next one.
#define TC_STUB_LOG_LINES 64
// The longest request line, with a 32-byte rule as 64 hex digits and a 64-bit address, takes 128
// characters and fits.
#define TC_STUB_LINE_LEN 160
#define TC_STUB_RULE_MAX 32

#define TC_STUB_IOC_TYPE 'e'
// The u32 only sets the size encoded in the request number; the handler uses the argument itself
// as the rule's address and does not read a 4-byte value there.
#define TC_STUB_IOC_ADD _IOW(TC_STUB_IOC_TYPE, 0, u32)
#define TC_STUB_IOC_DEL _IOW(TC_STUB_IOC_TYPE, 1, u32)
#define TC_STUB_IOC_CLEAN _IOW(TC_STUB_IOC_TYPE, 2, u32)

static int fail;
module_param(fail, int, 0644);
MODULE_PARM_DESC(fail, "errno every request fails with (0: succeed)");

static unsigned int rule_len = 16;
module_param(rule_len, uint, 0644);
MODULE_PARM_DESC(rule_len, "bytes of the port rule read and recorded (at most 32)");

/* The most recent events; older ones are dropped once it is full. */
static DEFINE_MUTEX(stub_log_lock);
static struct {
	char lines[TC_STUB_LOG_LINES][TC_STUB_LINE_LEN];
	// Lines in use, counted from the front. Once it reaches 64 the stored lines stay as they are
	// and new events only add to dropped.
	unsigned int count;
	unsigned int dropped;
} stub_log;

static struct dentry *stub_dir;

static __printf(1, 2) void stub_record(const char *fmt, ...)
{
	va_list args;

	mutex_lock(&stub_log_lock);
	if (stub_log.count < TC_STUB_LOG_LINES) {
		va_start(args, fmt);
		vscnprintf(stub_log.lines[stub_log.count++], TC_STUB_LINE_LEN, fmt, args);
		va_end(args);
	} else {
		stub_log.dropped++;
	}
	mutex_unlock(&stub_log_lock);
}

static long stub_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	// Read once and capped, so the copy and the log line use the same length even if the parameter
	// changes meanwhile: 40 becomes 32, the size of the rule buffer.
	unsigned int len = min_t(unsigned int, READ_ONCE(rule_len), TC_STUB_RULE_MAX);
	int err = READ_ONCE(fail);
	u8 rule[TC_STUB_RULE_MAX];

	// Keeps the return value a valid negative errno: 5 gives -5, while -5 or 5000 gives -EINVAL.
	if (err < 0 || err > MAX_ERRNO)
		err = EINVAL;

	// Compares the whole number, so a known nr with another size or direction is unknown too.
	switch (cmd) {
	case TC_STUB_IOC_ADD:
	case TC_STUB_IOC_DEL:
	case TC_STUB_IOC_CLEAN:
		break;
	default:
		stub_record("ioctl req=%#x unknown", cmd);
		return -ENOTTY;
	}
	// Clear requests also go through this copy and need a readable address. A fault returns
	// -EFAULT whatever the fail parameter says.
	if (copy_from_user(rule, (void __user *)arg, len)) {
		stub_record("ioctl req=%#x nr=%u arg=%#lx fault", cmd, _IOC_NR(cmd), arg);
		return -EFAULT;
	}
	stub_record("ioctl req=%#x nr=%u arg=%#lx rule=%*phN ret=%d",
		    cmd, _IOC_NR(cmd), arg, len, rule, -err);
	return -err;
}

static int stub_open(struct inode *inode, struct file *file)
{
	stub_record("open");
	return 0;
}

static int stub_release(struct inode *inode, struct file *file)
{
	stub_record("release");
	return 0;
}

static const struct file_operations stub_fops = {
	.owner = THIS_MODULE,
	.open = stub_open,
	.release = stub_release,
	.unlocked_ioctl = stub_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice stub_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "traffic_classify",
	.fops = &stub_fops,
	.mode = 0666,
};

static int stub_log_show(struct seq_file *m, void *v)
{
	unsigned int i;

	// Keeps a clear or a new event from landing in the middle of a listing.
	mutex_lock(&stub_log_lock);
	for (i = 0; i < stub_log.count; i++)
		seq_printf(m, "%s\n", stub_log.lines[i]);
	if (stub_log.dropped)
		seq_printf(m, "dropped %u\n", stub_log.dropped);
	mutex_unlock(&stub_log_lock);
	return 0;
}

static int stub_log_open(struct inode *inode, struct file *file)
{
	return single_open(file, stub_log_show, NULL);
}

static ssize_t stub_log_write(struct file *file, const char __user *buf, size_t len, loff_t *pos)
{
	mutex_lock(&stub_log_lock);
	// Resetting the count is enough; old text stays in the lines until new events overwrite it.
	stub_log.count = 0;
	stub_log.dropped = 0;
	mutex_unlock(&stub_log_lock);
	return len;
}

static const struct file_operations stub_log_fops = {
	.owner = THIS_MODULE,
	.open = stub_log_open,
	.read = seq_read,
	.write = stub_log_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static int __init traffic_classify_stub_init(void)
{
	int ret;

	stub_dir = debugfs_create_dir("traffic_classify_stub", NULL);
	debugfs_create_file("log", 0600, stub_dir, NULL, &stub_log_fops);

	ret = misc_register(&stub_dev);
	// Without the device the log has no use, so a failed load takes its directory away again.
	if (ret)
		debugfs_remove_recursive(stub_dir);
	return ret;
}

static void __exit traffic_classify_stub_exit(void)
{
	// The device goes first, so no new open or request can arrive while the log is being removed.
	misc_deregister(&stub_dev);
	debugfs_remove_recursive(stub_dir);
}

module_init(traffic_classify_stub_init);
module_exit(traffic_classify_stub_exit);

MODULE_DESCRIPTION("Stand-in flow-manager driver recording its requests");
MODULE_LICENSE("GPL");
