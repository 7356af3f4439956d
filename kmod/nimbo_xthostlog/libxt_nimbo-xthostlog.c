// SPDX-License-Identifier: GPL-2.0
/*
 * iptables/ip6tables extension of the "nimbo-xthostlog" match:
 *   -m nimbo-xthostlog [--hostlog-prefix TEXT] [--hostlog-level 0-7] [--hostlog-url]
 */
#include <stdio.h>
#include <string.h>
#include <xtables.h>
#include "xt_nimbo_xthostlog.h"

/* Kernel warning level, as for the LOG target. */
#define HOSTLOG_DEFAULT_LEVEL 4

/*
 * Test builds leave the bounds to the kernel (HOSTLOG_KERNEL_CHECKS_ONLY),
 * so that its own refusal of such rules can be exercised.
 */
#ifdef HOSTLOG_KERNEL_CHECKS_ONLY
#define HOSTLOG_LEVEL_LIMIT 255
#else
#define HOSTLOG_LEVEL_LIMIT NIMBO_XTHOSTLOG_LEVEL_MAX
#endif

enum {
	O_PREFIX,
	O_LEVEL,
	O_URL,
};

static const struct xt_option_entry hostlog_opts[] = {
	{ .name = "hostlog-prefix", .id = O_PREFIX, .type = XTTYPE_STRING },
	{ .name = "hostlog-level", .id = O_LEVEL, .type = XTTYPE_UINT8,
	  .flags = XTOPT_PUT, .max = HOSTLOG_LEVEL_LIMIT,
	  XTOPT_POINTER(struct xt_nimbo_xthostlog_info, level) },
	{ .name = "hostlog-url", .id = O_URL, .type = XTTYPE_NONE },
	XTOPT_TABLEEND,
};

static void hostlog_help(void)
{
	printf("nimbo-xthostlog match options:\n"
	       " --hostlog-prefix text   text after the opening brace of each line (at most %d bytes)\n"
	       " --hostlog-level level   kernel log level 0-7 (default %d)\n"
	       " --hostlog-url           only packets carrying an HTTP URL; log the URL\n",
	       NIMBO_XTHOSTLOG_PREFIX_SIZE - 1, HOSTLOG_DEFAULT_LEVEL);
}

static void hostlog_init(struct xt_entry_match *m)
{
	struct xt_nimbo_xthostlog_info *info = (void *)m->data;

	info->level = HOSTLOG_DEFAULT_LEVEL;
}

static void hostlog_parse(struct xt_option_call *cb)
{
	struct xt_nimbo_xthostlog_info *info = cb->data;

	size_t len;

	xtables_option_parse(cb);
	switch (cb->entry->id) {
	case O_PREFIX:
		len = strlen(cb->arg);
#ifndef HOSTLOG_KERNEL_CHECKS_ONLY
		if (len >= sizeof(info->prefix))
			xtables_error(PARAMETER_PROBLEM,
				      "nimbo-xthostlog: prefix is longer than %zu bytes",
				      sizeof(info->prefix) - 1);
#endif
		/* The record was zeroed: a shorter prefix stays terminated. */
		memcpy(info->prefix, cb->arg,
		       len < sizeof(info->prefix) ? len : sizeof(info->prefix));
		break;
	case O_URL:
		info->flags |= NIMBO_XTHOSTLOG_FLAG_URL;
		break;
	}
}

/* Quoted and escaped where needed, so that -L shows what -S would give. */
static void hostlog_put_prefix(const struct xt_nimbo_xthostlog_info *info)
{
	/* A record from the kernel need not hold the terminator. */
	char prefix[NIMBO_XTHOSTLOG_PREFIX_SIZE + 1] = "";

	memcpy(prefix, info->prefix, sizeof(info->prefix));
	xtables_save_string(prefix);
}

static void hostlog_print(const void *ip, const struct xt_entry_match *match,
			  int numeric)
{
	const struct xt_nimbo_xthostlog_info *info = (const void *)match->data;

	(void)ip;
	(void)numeric;
	printf(" hostlog");
	if (info->prefix[0]) {
		printf(" prefix");
		hostlog_put_prefix(info);
	}
	printf(" level %u", info->level);
	if (info->flags & NIMBO_XTHOSTLOG_FLAG_URL)
		printf(" url");
}

static void hostlog_save(const void *ip, const struct xt_entry_match *match)
{
	const struct xt_nimbo_xthostlog_info *info = (const void *)match->data;

	(void)ip;
	if (info->prefix[0]) {
		printf(" --hostlog-prefix");
		hostlog_put_prefix(info);
	}
	printf(" --hostlog-level %u", info->level);
	if (info->flags & NIMBO_XTHOSTLOG_FLAG_URL)
		printf(" --hostlog-url");
}

static struct xtables_match hostlog_mt_reg = {
	.version	= XTABLES_VERSION,
	.name		= "nimbo-xthostlog",
	.revision	= 0,
	.family		= NFPROTO_UNSPEC,
	.size		= XT_ALIGN(sizeof(struct xt_nimbo_xthostlog_info)),
	.userspacesize	= XT_ALIGN(sizeof(struct xt_nimbo_xthostlog_info)),
	.help		= hostlog_help,
	.init		= hostlog_init,
	.print		= hostlog_print,
	.save		= hostlog_save,
	.x6_parse	= hostlog_parse,
	.x6_options	= hostlog_opts,
};

static void __attribute__((constructor)) hostlog_mt_ldr(void)
{
	xtables_register_match(&hostlog_mt_reg);
}
