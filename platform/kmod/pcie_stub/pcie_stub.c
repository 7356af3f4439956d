// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the PCIe controller driver behind /dev/pcie.
 *
 * Answers every request record (ioctl 0) with result = answer + 100 * cmd
 * + index and, for command 6, a made-up 24-byte block at offsets 12-35:
 * byte i is 0xc0 + 24 * index + i.  Each open, request and release is
 * recorded in /sys/kernel/debug/pcie_stub/log (writing to it clears it);
 * the parameter `fail` makes every request fail with -EIO.
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>

// Emulates a PCIe controller as a misc character device and keeps a text log of what callers do
// with it. An ioctl copies the caller's record in, logs it, overwrites the result and, for one
// command, the tail of the record, then copies it back to the same address. Device calls and the
// debugfs log file share one mutex-guarded buffer of lines, which is filled from the front and
// emptied only by a write to the log file.
#define PCIE_STUB_LOG_LINES 64
#define PCIE_STUB_LINE_LEN 128
#define PCIE_STUB_COUNT_CMD 6
#define PCIE_STUB_COUNT_LEN 24

// Layout shared with user space: five 32-bit fields, then 16 bytes, 36 in total with no padding.
// Changing a field changes what callers must pass, and init checks the size at build time.
struct pcie_stub_req {
	s32 cmd;
	s32 result;
	s32 index;
	s32 offset;
	s32 value;
	u8 reserved[16];
};

static int answer = 1000;
module_param(answer, int, 0644);
MODULE_PARM_DESC(answer, "base of the result every request gets");

static bool fail;
module_param(fail, bool, 0644);
MODULE_PARM_DESC(fail, "fail every request with -EIO");

/* The most recent events; older ones are dropped once it is full. */
static DEFINE_MUTEX(stub_log_lock);
static struct {
	char lines[PCIE_STUB_LOG_LINES][PCIE_STUB_LINE_LEN];
	// Next free line. At 64 it stops, so the first 64 events stay and later ones only raise
	// dropped until the log is cleared.
	unsigned int count;
	unsigned int dropped;
} stub_log;

static struct dentry *stub_dir;

static __printf(1, 2) void stub_record(const char *fmt, ...)
{
	va_list args;

	mutex_lock(&stub_log_lock);
	if (stub_log.count < PCIE_STUB_LOG_LINES) {
		va_start(args, fmt);
		// Text beyond 127 characters is cut, so each stored line stays terminated.
		vscnprintf(stub_log.lines[stub_log.count++], PCIE_STUB_LINE_LEN, fmt, args);
		va_end(args);
	} else {
		stub_log.dropped++;
	}
	mutex_unlock(&stub_log_lock);
}

static void stub_fill_count(struct pcie_stub_req *req)
{
	// Starts at offset and runs through value and reserved to the end of the record. Bytes wrap at
	// 256: with index 2 the block starts at 0xf0, and byte 16 is 0x00.
	u8 *block = (u8 *)req + offsetof(struct pcie_stub_req, offset);
	int i;

	for (i = 0; i < PCIE_STUB_COUNT_LEN; i++)
		block[i] = 0xc0 + 24 * req->index + i;
}

static long stub_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	struct pcie_stub_req req;
	int ret = 0;

	if (cmd != 0) {
		stub_record("ioctl bad request %#x", cmd);
		return -ENOTTY;
	}
	if (copy_from_user(&req, argp, sizeof(req))) {
		stub_record("ioctl fault");
		return -EFAULT;
	}
	if (fail)
		ret = -EIO;
	// Logged before the answer is filled in, so the line shows the caller's own values, also for
	// requests that are about to fail. A failed request leaves the caller's record untouched.
	stub_record("ioctl cmd=%d result=%d index=%d offset=%d value=%d reserved=%*phN ret=%d",
		    req.cmd, req.result, req.index, req.offset, req.value,
		    (int)sizeof(req.reserved), req.reserved, ret);
	if (ret)
		return ret;

	// With answer at 1000, command 6 and index 2 give 1000 + 600 + 2 = 1602.
	req.result = answer + 100 * req.cmd + req.index;
	if (req.cmd == PCIE_STUB_COUNT_CMD)
		stub_fill_count(&req);
	if (copy_to_user(argp, &req, sizeof(req)))
		return -EFAULT;
	return 0;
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
	.name = "pcie",
	.fops = &stub_fops,
	.mode = 0666,
};

static int stub_log_show(struct seq_file *m, void *v)
{
	unsigned int i;

	// Held for the whole listing, so lines and counters belong together. seq_file may call this
	// again with a larger buffer, so showing must not change the log.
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
	stub_log.count = 0;
	stub_log.dropped = 0;
	mutex_unlock(&stub_log_lock);
	// The written bytes are never read; reporting them all as consumed keeps the writer from
	// retrying.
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

static int __init pcie_stub_init(void)
{
	int ret;

	BUILD_BUG_ON(sizeof(struct pcie_stub_req) != 36);
	BUILD_BUG_ON(sizeof(struct pcie_stub_req) - offsetof(struct pcie_stub_req, offset) !=
		     PCIE_STUB_COUNT_LEN);

	stub_dir = debugfs_create_dir("pcie_stub", NULL);
	debugfs_create_file("log", 0600, stub_dir, NULL, &stub_log_fops);

	// Registered last, because the device can be opened as soon as this succeeds.
	ret = misc_register(&stub_dev);
	if (ret)
		debugfs_remove_recursive(stub_dir);
	return ret;
}

static void __exit pcie_stub_exit(void)
{
	misc_deregister(&stub_dev);
	debugfs_remove_recursive(stub_dir);
}

module_init(pcie_stub_init);
module_exit(pcie_stub_exit);

MODULE_DESCRIPTION("Stand-in PCIe controller driver recording its requests");
MODULE_LICENSE("GPL");
