// SPDX-License-Identifier: MIT
#include "itf_dbg.h"

#include <cstdarg>
#include <cstdio>

// Process-wide, like the platform's own switch.
namespace {
int dbg_switch;
int last_module = -1;
int last_level = -1;
} // namespace

extern "C" int get_itf_dbg_switch(int module, int level)
{
	last_module = module;
	last_level = level;
	return dbg_switch;
}

extern "C" int halcy_itf_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = std::vprintf(fmt, ap);
	va_end(ap);
	std::fflush(stdout);
	return n;
}

extern "C" void itf_dbg_set_switch(int on)
{
	dbg_switch = on;
}

extern "C" void itf_dbg_last_query(int *module, int *level)
{
	*module = last_module;
	*level = last_level;
}
