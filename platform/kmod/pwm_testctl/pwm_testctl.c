// SPDX-License-Identifier: GPL-2.0
/*
 * A PWM controller without hardware, for tests of PWM consumers.
 *
 * Every node compatible with "test,pwm-testctl" becomes one chip with
 * "channels" outputs (default 8; #pwm-cells = <3>: index, period, flags).
 * Each change a consumer applies is recorded per channel and can be read
 * back through debugfs, in /sys/kernel/debug/pwm_testctl/<device>/:
 *
 *   <n>/events   one line per change, oldest first:
 *                "config <duty> <period>", "enable" or "disable";
 *                writing anything to it clears the record
 *   <n>/state    "<period> <duty> enabled|disabled"
 *   <n>/fail     while not 0, every change of the channel fails with this
 *                error number (negated) and changes nothing; each refused
 *                change is recorded as "failed"
 *   delay_ms     each change sleeps this long before it takes effect,
 *                to widen the window in which consumers queue up work
 *   hold         while 1, each change waits (at most 100 s, short of the
 *                kernel's hung-task report) before it takes effect, however
 *                slow the machine: the window stays open until 0 is written
 */
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/overflow.h>
#include <linux/platform_device.h>
#include <linux/pwm.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/wait.h>

#define TESTCTL_DEFAULT_CHANNELS	8
#define TESTCTL_MAX_CHANNELS		64
#define TESTCTL_LOG_LEN			128
#define TESTCTL_HOLD_MAX		(100 * HZ)

enum testctl_kind {
	TESTCTL_CONFIG,
	TESTCTL_ENABLE,
	TESTCTL_DISABLE,
	TESTCTL_FAILED,
};

struct testctl_event {
	enum testctl_kind kind;
	u64 duty;
	u64 period;
};

struct testctl_channel {
	struct testctl_event log[TESTCTL_LOG_LEN];
	unsigned int first;	/* oldest entry in the ring */
	unsigned int count;
	unsigned long dropped;	/* entries overwritten since the last clear */
	u64 period;
	u64 duty;
	bool enabled;
	u32 fail;	/* errno each change fails with, 0: none */
};

struct testctl {
	struct pwm_chip chip;
	struct mutex lock;	/* channel records */
	struct dentry *dir;
	u32 delay_ms;
	bool hold;
	wait_queue_head_t hold_wait;
	unsigned int nchannels;
	struct testctl_channel ch[];
};

static struct dentry *testctl_root;

static unsigned int probe_delay_ms;
module_param(probe_delay_ms, uint, 0444);
MODULE_PARM_DESC(probe_delay_ms,
		 "each probe waits this long once its chip is registered");

static struct testctl *to_testctl(struct pwm_chip *chip)
{
	return container_of(chip, struct testctl, chip);
}

static void testctl_record(struct testctl_channel *ch, enum testctl_kind kind,
			   u64 duty, u64 period)
{
	struct testctl_event *ev;

	if (ch->count == TESTCTL_LOG_LEN) {
		ch->first = (ch->first + 1) % TESTCTL_LOG_LEN;
		ch->count--;
		ch->dropped++;
	}
	ev = &ch->log[(ch->first + ch->count) % TESTCTL_LOG_LEN];
	ev->kind = kind;
	ev->duty = duty;
	ev->period = period;
	ch->count++;
}

static int testctl_apply(struct pwm_chip *chip, struct pwm_device *pwm,
			 const struct pwm_state *state)
{
	struct testctl *tc = to_testctl(chip);
	struct testctl_channel *ch = &tc->ch[pwm->hwpwm];
	u32 delay = READ_ONCE(tc->delay_ms);
	u32 fail;
	int ret = 0;

	wait_event_timeout(tc->hold_wait, !READ_ONCE(tc->hold),
			   TESTCTL_HOLD_MAX);
	if (delay)
		msleep(delay);

	fail = READ_ONCE(ch->fail);
	mutex_lock(&tc->lock);
	if (fail) {
		testctl_record(ch, TESTCTL_FAILED, 0, 0);
		ret = -(int)min_t(u32, fail, MAX_ERRNO);
		goto out;
	}
	if (state->period != ch->period || state->duty_cycle != ch->duty) {
		testctl_record(ch, TESTCTL_CONFIG, state->duty_cycle,
			       state->period);
		ch->period = state->period;
		ch->duty = state->duty_cycle;
	}
	if (state->enabled != ch->enabled) {
		testctl_record(ch, state->enabled ? TESTCTL_ENABLE :
			       TESTCTL_DISABLE, 0, 0);
		ch->enabled = state->enabled;
	}
out:
	mutex_unlock(&tc->lock);
	return ret;
}

static const struct pwm_ops testctl_ops = {
	.apply = testctl_apply,
	.owner = THIS_MODULE,
};

/* debugfs files carry the channel record; the chip is found from it. */
struct testctl_file {
	struct testctl *tc;
	struct testctl_channel *ch;
};

static int testctl_events_show(struct seq_file *s, void *unused)
{
	struct testctl_file *f = s->private;
	struct testctl_channel *ch = f->ch;
	unsigned int i;

	mutex_lock(&f->tc->lock);
	if (ch->dropped)
		seq_printf(s, "dropped %lu\n", ch->dropped);
	for (i = 0; i < ch->count; i++) {
		const struct testctl_event *ev =
			&ch->log[(ch->first + i) % TESTCTL_LOG_LEN];

		switch (ev->kind) {
		case TESTCTL_CONFIG:
			seq_printf(s, "config %llu %llu\n", ev->duty,
				   ev->period);
			break;
		case TESTCTL_ENABLE:
			seq_puts(s, "enable\n");
			break;
		case TESTCTL_DISABLE:
			seq_puts(s, "disable\n");
			break;
		case TESTCTL_FAILED:
			seq_puts(s, "failed\n");
			break;
		}
	}
	mutex_unlock(&f->tc->lock);
	return 0;
}

static int testctl_events_open(struct inode *inode, struct file *file)
{
	return single_open(file, testctl_events_show, inode->i_private);
}

static ssize_t testctl_events_write(struct file *file, const char __user *buf,
				    size_t len, loff_t *ppos)
{
	struct testctl_file *f =
		((struct seq_file *)file->private_data)->private;

	mutex_lock(&f->tc->lock);
	f->ch->first = 0;
	f->ch->count = 0;
	f->ch->dropped = 0;
	mutex_unlock(&f->tc->lock);
	return len;
}

static const struct file_operations testctl_events_fops = {
	.owner = THIS_MODULE,
	.open = testctl_events_open,
	.read = seq_read,
	.write = testctl_events_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static int testctl_state_show(struct seq_file *s, void *unused)
{
	struct testctl_file *f = s->private;

	mutex_lock(&f->tc->lock);
	seq_printf(s, "%llu %llu %s\n", f->ch->period, f->ch->duty,
		   f->ch->enabled ? "enabled" : "disabled");
	mutex_unlock(&f->tc->lock);
	return 0;
}

static int testctl_state_open(struct inode *inode, struct file *file)
{
	return single_open(file, testctl_state_show, inode->i_private);
}

static const struct file_operations testctl_state_fops = {
	.owner = THIS_MODULE,
	.open = testctl_state_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
};

static int testctl_hold_get(void *data, u64 *val)
{
	struct testctl *tc = data;

	*val = READ_ONCE(tc->hold);
	return 0;
}

static int testctl_hold_set(void *data, u64 val)
{
	struct testctl *tc = data;

	WRITE_ONCE(tc->hold, val != 0);
	if (!val)
		wake_up_all(&tc->hold_wait);
	return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(testctl_hold_fops, testctl_hold_get, testctl_hold_set,
			 "%llu\n");

static void testctl_debugfs_add(struct device *dev, struct testctl *tc)
{
	struct testctl_file *files;
	unsigned int n;

	/* Tests without debugfs still get a working chip. */
	files = devm_kcalloc(dev, tc->nchannels, sizeof(*files), GFP_KERNEL);
	if (!files)
		return;

	tc->dir = debugfs_create_dir(dev_name(dev), testctl_root);
	debugfs_create_u32("delay_ms", 0644, tc->dir, &tc->delay_ms);
	debugfs_create_file_unsafe("hold", 0644, tc->dir, tc,
				   &testctl_hold_fops);
	for (n = 0; n < tc->nchannels; n++) {
		struct dentry *d;
		char name[8];

		files[n].tc = tc;
		files[n].ch = &tc->ch[n];
		snprintf(name, sizeof(name), "%u", n);
		d = debugfs_create_dir(name, tc->dir);
		debugfs_create_file("events", 0644, d, &files[n],
				    &testctl_events_fops);
		debugfs_create_file("state", 0444, d, &files[n],
				    &testctl_state_fops);
		debugfs_create_u32("fail", 0644, d, &tc->ch[n].fail);
	}
}

static int testctl_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	u32 nchannels = TESTCTL_DEFAULT_CHANNELS;
	struct testctl *tc;
	int ret;

	of_property_read_u32(dev->of_node, "channels", &nchannels);
	if (nchannels == 0 || nchannels > TESTCTL_MAX_CHANNELS) {
		dev_err(dev, "invalid number of channels %u\n", nchannels);
		return -EINVAL;
	}

	tc = devm_kzalloc(dev, struct_size(tc, ch, nchannels), GFP_KERNEL);
	if (!tc)
		return -ENOMEM;
	mutex_init(&tc->lock);
	init_waitqueue_head(&tc->hold_wait);
	tc->nchannels = nchannels;

	tc->chip.dev = dev;
	tc->chip.ops = &testctl_ops;
	tc->chip.npwm = nchannels;
	tc->chip.base = -1;	/* numbered by the core, several chips may exist */
	tc->chip.of_xlate = of_pwm_xlate_with_flags;
	tc->chip.of_pwm_n_cells = 3;

	ret = pwmchip_add(&tc->chip);
	if (ret) {
		dev_err(dev, "failed to add PWM chip: %d\n", ret);
		return ret;
	}
	if (probe_delay_ms)
		msleep(probe_delay_ms);
	testctl_debugfs_add(dev, tc);
	platform_set_drvdata(pdev, tc);
	return 0;
}

static int testctl_remove(struct platform_device *pdev)
{
	struct testctl *tc = platform_get_drvdata(pdev);

	debugfs_remove_recursive(tc->dir);
	/* No change may still wait on a hold nobody can release. */
	testctl_hold_set(tc, 0);
	pwmchip_remove(&tc->chip);
	return 0;
}

static const struct of_device_id testctl_of_match[] = {
	{ .compatible = "test,pwm-testctl" },
	{ }
};
MODULE_DEVICE_TABLE(of, testctl_of_match);

static struct platform_driver testctl_driver = {
	.probe = testctl_probe,
	.remove = testctl_remove,
	.driver = {
		.name = "pwm-testctl",
		.of_match_table = testctl_of_match,
		/* Consumers pin the module, not the binding: no manual unbind. */
		.suppress_bind_attrs = true,
	},
};

static int __init testctl_init(void)
{
	int ret;

	testctl_root = debugfs_create_dir("pwm_testctl", NULL);
	ret = platform_driver_register(&testctl_driver);
	if (ret)
		debugfs_remove_recursive(testctl_root);
	return ret;
}
module_init(testctl_init);

static void __exit testctl_exit(void)
{
	platform_driver_unregister(&testctl_driver);
	debugfs_remove_recursive(testctl_root);
}
module_exit(testctl_exit);

MODULE_DESCRIPTION("PWM controller that records what its consumers apply");
MODULE_LICENSE("GPL");
