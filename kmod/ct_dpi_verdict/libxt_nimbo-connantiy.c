// SPDX-License-Identifier: GPL-2.0
/*
 * iptables/ip6tables extension of the "nimbo-connantiy" match:
 *
 *	-m nimbo-connantiy [!] --mode track|query|verdict [--verdict-mask MASK]
 *
 * Test builds (CONNANTIY_KERNEL_CHECKS_ONLY) also take a raw number as the
 * mode and leave every check to the kernel, so that its own rule checks can
 * be exercised.
 */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xtables.h>
#include "xt_nimbo_connantiy.h"

enum {
	O_MODE,
	O_VERDICT_MASK,
};

static const struct {
	const char	*name;
	unsigned int	mode;
} connantiy_modes[] = {
	{ "track",   NIMBO_CONNANTIY_MODE_TRACK },
	{ "query",   NIMBO_CONNANTIY_MODE_QUERY },
	{ "verdict", NIMBO_CONNANTIY_MODE_VERDICT },
};

#define MODE_COUNT (sizeof(connantiy_modes) / sizeof(connantiy_modes[0]))

static const struct xt_option_entry connantiy_opts[] = {
	{
		.name	= "mode",
		.id	= O_MODE,
		.type	= XTTYPE_STRING,
		.flags	= XTOPT_MAND | XTOPT_INVERT,
	},
	{
		.name	= "verdict-mask",
		.id	= O_VERDICT_MASK,
		.type	= XTTYPE_UINT32,
		.flags	= XTOPT_PUT,
		XTOPT_POINTER(struct xt_nimbo_connantiy_info, verdict_mask),
	},
	XTOPT_TABLEEND,
};

static void connantiy_help(void)
{
	printf("nimbo-connantiy match options:\n"
"[!] --mode track      give the connection a verdict attribute\n"
"[!] --mode query      connection waits for a verdict, packet carries a URL\n"
"[!] --mode verdict    the connection's verdict has a bit of the mask set\n"
"    --verdict-mask value\n"
"                      bits tested by --mode verdict (default: all)\n");
}

static unsigned int mode_by_name(const char *name)
{
	unsigned int i;

	for (i = 0; i < MODE_COUNT; i++) {
		if (strcmp(name, connantiy_modes[i].name) == 0)
			return connantiy_modes[i].mode;
	}
#ifdef CONNANTIY_KERNEL_CHECKS_ONLY
	{
		char *end;
		unsigned long raw = strtoul(name, &end, 0);

		if (*name != '\0' && *end == '\0' &&
		    raw <= NIMBO_CONNANTIY_FLAG_MODE_MASK)
			return raw | 0x80000000u;	/* 0 is a mode here */
	}
#endif
	return 0;
}

static const char *mode_name(unsigned int mode)
{
	unsigned int i;

	for (i = 0; i < MODE_COUNT; i++) {
		if (connantiy_modes[i].mode == mode)
			return connantiy_modes[i].name;
	}
	return NULL;
}

static void connantiy_parse(struct xt_option_call *cb)
{
	struct xt_nimbo_connantiy_info *info = cb->data;
	unsigned int mode;

	xtables_option_parse(cb);
	if (cb->entry->id != O_MODE)
		return;
	mode = mode_by_name(cb->arg);
	if (mode == 0)
		xtables_error(PARAMETER_PROBLEM,
			      "nimbo-connantiy: unknown mode \"%s\"", cb->arg);
	info->flags = mode & NIMBO_CONNANTIY_FLAG_MODE_MASK;
	if (cb->invert)
		info->flags |= NIMBO_CONNANTIY_FLAG_INVERT;
}

static void connantiy_check(struct xt_fcheck_call *cb)
{
	struct xt_nimbo_connantiy_info *info = cb->data;
	bool verdict = (info->flags & NIMBO_CONNANTIY_FLAG_MODE_MASK) ==
		       NIMBO_CONNANTIY_MODE_VERDICT;

	if (cb->xflags & (1 << O_VERDICT_MASK)) {
#ifndef CONNANTIY_KERNEL_CHECKS_ONLY
		if (!verdict)
			xtables_error(PARAMETER_PROBLEM,
				      "nimbo-connantiy: --verdict-mask goes with --mode verdict only");
#endif
	} else if (verdict) {
		info->verdict_mask = ~0u;
	}
}

static void connantiy_dump(const struct xt_nimbo_connantiy_info *info,
			   const char *prefix)
{
	unsigned int mode = info->flags & NIMBO_CONNANTIY_FLAG_MODE_MASK;
	const char *name = mode_name(mode);

	if (info->flags & NIMBO_CONNANTIY_FLAG_INVERT)
		printf(" !");
	if (name)
		printf(" %smode %s", prefix, name);
	else
		printf(" %smode %u", prefix, mode);
	if (mode == NIMBO_CONNANTIY_MODE_VERDICT)
		printf(" %sverdict-mask 0x%x", prefix, info->verdict_mask);
}

static void connantiy_print(const void *ip __attribute__((unused)),
			    const struct xt_entry_match *match,
			    int numeric __attribute__((unused)))
{
	printf(" nimbo-connantiy");
	connantiy_dump((const void *)match->data, "");
}

static void connantiy_save(const void *ip __attribute__((unused)),
			   const struct xt_entry_match *match)
{
	connantiy_dump((const void *)match->data, "--");
}

static struct xtables_match connantiy_match = {
	.family		= NFPROTO_UNSPEC,
	.name		= "nimbo-connantiy",
	.revision	= 0,
	.version	= XTABLES_VERSION,
	.size		= XT_ALIGN(sizeof(struct xt_nimbo_connantiy_info)),
	.userspacesize	= XT_ALIGN(sizeof(struct xt_nimbo_connantiy_info)),
	.help		= connantiy_help,
	.print		= connantiy_print,
	.save		= connantiy_save,
	.x6_parse	= connantiy_parse,
	.x6_fcheck	= connantiy_check,
	.x6_options	= connantiy_opts,
};

static void __attribute__((constructor)) connantiy_mt_ldr(void)
{
	xtables_register_match(&connantiy_match);
}
