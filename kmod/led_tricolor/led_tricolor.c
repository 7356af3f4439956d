// SPDX-License-Identifier: GPL-2.0
/*
 * Multi-colour LEDs whose colour channels are PWM outputs.
 *
 * Each child of the "led-tricolor" node is one LED, each child of an LED
 * node one colour channel with a "pwms" reference. The LED class brightness
 * is a packed colour, one byte per channel, most significant byte first.
 * PWM calls may sleep while brightness_set may run in atomic context, so the
 * channels are programmed from the system work queue.
 */
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/overflow.h>
#include <linux/platform_device.h>
#include <linux/property.h>
#include <linux/pwm.h>
#include <linux/slab.h>
#include <linux/version.h>
#include <linux/workqueue.h>

#define RGB_PWM_MAX_COLORS	4

struct rgb_pwm_led {
	struct led_classdev cdev;
	struct work_struct work;
	u8 num_colors;
	struct pwm_device **channel_pwms;
	u32 color;
	u32 period;
	bool deferred;
};

struct rgb_pwm_priv {
	u8 num_leds;
	struct rgb_pwm_led leds[];
};

static void rgb_pwm_apply(struct rgb_pwm_led *led)
{
	/* One snapshot, so that all channels show the same colour. */
	u32 color = READ_ONCE(led->color);
	unsigned int k;

	for (k = 0; k < led->num_colors; k++) {
		struct pwm_device *pwm = led->channel_pwms[k];
		u8 c = color >> (24 - 8 * k);
		u32 duty;

		if (!pwm)
			continue;

		duty = div_u64((u64)led->period * c, 255);
		/* A failing channel must not keep the others from changing. */
		pwm_config(pwm, duty, led->period);
		if (duty)
			pwm_enable(pwm);
		else
			pwm_disable(pwm);
	}
}

static void rgb_pwm_work(struct work_struct *work)
{
	rgb_pwm_apply(container_of(work, struct rgb_pwm_led, work));
}

static void rgb_pwm_set(struct led_classdev *cdev, enum led_brightness value)
{
	struct rgb_pwm_led *led = container_of(cdev, struct rgb_pwm_led, cdev);

	WRITE_ONCE(led->color, value);
	if (led->deferred)
		schedule_work(&led->work);
	else
		rgb_pwm_apply(led);
}

/*
 * The LED core takes the LED off its trigger before it removes the sysfs
 * files, so a trigger write in between would put the record, device-managed
 * memory freed right after, back on the trigger's list. Writers check the
 * sysfs-disable flag under led_access: set there, it keeps them all out.
 */
static void rgb_pwm_unregister(struct rgb_pwm_led *led)
{
	/* Records never registered have no lock to take and nothing to undo. */
	if (IS_ERR_OR_NULL(led->cdev.dev))
		return;

	mutex_lock(&led->cdev.led_access);
	led_sysfs_disable(&led->cdev);
	mutex_unlock(&led->cdev.led_access);
	led_classdev_unregister(&led->cdev);
}

static bool rgb_pwm_descends_from(struct device *dev, struct device *ancestor)
{
	for (dev = dev->parent; dev; dev = dev->parent)
		if (dev == ancestor)
			return true;
	return false;
}

/*
 * The PWM core links this device to the controller of each channel taken.
 * Where the device tree names that controller too (6.1 reads "pwms"), the
 * driver core merges this link into its own, which then outlives the
 * binding and cannot be dropped. A probe that fails (deferring too) or an
 * unbind while the controller has registered its chip but is still in its
 * own probe leaves that link active towards a supplier not bound, and the
 * driver core warns. So wait for those controllers to end their probe: a
 * probe holds its device's lock to the end. A controller that created this
 * device may be probing it from its own probe; that one cannot be awaited.
 */
static void rgb_pwm_await_controllers(struct device *dev,
				      struct rgb_pwm_priv *priv)
{
	unsigned int i, k;

	for (i = 0; i < priv->num_leds; i++) {
		struct rgb_pwm_led *led = &priv->leds[i];

		for (k = 0; led->channel_pwms && k < led->num_colors; k++) {
			struct pwm_device *pwm = led->channel_pwms[k];
			struct device *ctl;

			if (!pwm)
				continue;
			ctl = pwm->chip->dev;
			if (READ_ONCE(ctl->links.status) != DL_DEV_PROBING ||
			    rgb_pwm_descends_from(dev, ctl))
				continue;
			device_lock(ctl);
			device_unlock(ctl);
		}
	}
}

static void rgb_pwm_cleanup(struct device *dev, struct rgb_pwm_priv *priv)
{
	int i;

	for (i = priv->num_leds - 1; i >= 0; i--) {
		struct rgb_pwm_led *led = &priv->leds[i];

		rgb_pwm_unregister(led);
		if (led->deferred)
			cancel_work_sync(&led->work);
	}
	rgb_pwm_await_controllers(dev, priv);
}

static struct pwm_device *rgb_pwm_get(struct device *dev,
				      struct device_node *np)
{
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 19, 0)
	return devm_of_pwm_get(dev, np, NULL);
#else
	return devm_fwnode_pwm_get(dev, of_fwnode_handle(np), NULL);
#endif
}

static int rgb_pwm_request_channels(struct device *dev,
				    struct rgb_pwm_led *led,
				    struct device_node *np)
{
	struct device_node *child;
	unsigned int k = 0;

	led->channel_pwms = devm_kcalloc(dev, led->num_colors,
					 sizeof(*led->channel_pwms),
					 GFP_KERNEL);
	if (!led->channel_pwms) {
		dev_err(dev, "failed to allocate memory for pwm of %s\n",
			led->cdev.name);
		return -ENOMEM;
	}

	/*
	 * Ready before the first channel marks the LED deferred: a failure
	 * further down cancels the work item of every deferred record.
	 */
	INIT_WORK(&led->work, rgb_pwm_work);

	for_each_child_of_node(np, child) {
		struct pwm_device *pwm;

		/* Never past the array, even if the tree grew meanwhile. */
		if (k == led->num_colors) {
			of_node_put(child);
			break;
		}
		pwm = rgb_pwm_get(dev, child);
		if (IS_ERR(pwm)) {
			int ret = PTR_ERR(pwm);

			of_node_put(child);
			dev_err(dev, "unable to request PWM for %s: %d\n",
				led->cdev.name, ret);
			return ret;
		}
		led->channel_pwms[k++] = pwm;
		led->deferred = true;
	}
	return 0;
}

static int rgb_pwm_register(struct device *dev, struct rgb_pwm_led *led)
{
	int ret;

	led->cdev.brightness = led->color;
	led->cdev.max_brightness = U32_MAX;
	led->cdev.flags = LED_CORE_SUSPENDRESUME;
	led->cdev.brightness_set = rgb_pwm_set;

	ret = led_classdev_register_ext(dev, &led->cdev, NULL);
	if (ret) {
		dev_err(dev, "failed to register PWM RGB for %s: %d\n",
			led->cdev.name, ret);
		return ret;
	}

	if (led->deferred)
		schedule_work(&led->work);
	else
		rgb_pwm_apply(led);
	return 0;
}

static int rgb_pwm_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct rgb_pwm_priv *priv;
	struct device_node *child;
	int count, i = 0, ret;

	count = of_get_child_count(dev->of_node);
	if (!count)
		return -EINVAL;
	/* num_leds is a byte: more nodes would run past the records. */
	if (count > U8_MAX) {
		dev_err(dev, "too many LED nodes: %d\n", count);
		return -EINVAL;
	}

	priv = devm_kzalloc(dev, struct_size(priv, leds, count), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->num_leds = count;

	for_each_child_of_node(dev->of_node, child) {
		struct rgb_pwm_led *led;
		int n;

		/* The tree may have grown since it was counted (overlays). */
		if (i == priv->num_leds) {
			of_node_put(child);
			break;
		}
		led = &priv->leds[i++];

		/* A label that names nothing is no name for the LED class. */
		if (of_property_read_string(child, "label", &led->cdev.name) ||
		    !*led->cdev.name)
			led->cdev.name = child->name;
		of_property_read_u32(child, "brightness", &led->color);
		of_property_read_u32(child, "period", &led->period);

		n = of_get_child_count(child);
		led->num_colors = n;
		if (n == 0 || n > RGB_PWM_MAX_COLORS) {
			dev_err(dev, "invalid number of colors %d of pwm rgb led %s\n",
				n, led->cdev.name);
			of_node_put(child);
			break;
		}

		ret = rgb_pwm_request_channels(dev, led, child);
		if (!ret)
			ret = rgb_pwm_register(dev, led);
		if (ret) {
			of_node_put(child);
			rgb_pwm_cleanup(dev, priv);
			return ret;
		}
	}

	platform_set_drvdata(pdev, priv);
	return 0;
}

static int rgb_pwm_remove(struct platform_device *pdev)
{
	rgb_pwm_cleanup(&pdev->dev, platform_get_drvdata(pdev));
	return 0;
}

static const struct of_device_id rgb_pwm_of_match[] = {
	{ .compatible = "led-tricolor" },
	{ }
};
MODULE_DEVICE_TABLE(of, rgb_pwm_of_match);

static struct platform_driver rgb_pwm_driver = {
	.probe = rgb_pwm_probe,
	.remove = rgb_pwm_remove,
	.driver = {
		.name = "led-tricolor",
		.of_match_table = rgb_pwm_of_match,
	},
};
module_platform_driver(rgb_pwm_driver);

MODULE_DESCRIPTION("RGB pwm control");
MODULE_LICENSE("GPL");
MODULE_ALIAS("platform:led-tricolor");
