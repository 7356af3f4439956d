// SPDX-License-Identifier: MIT
// libflow_ctl: one open, one ioctl, one close per call; no state kept.
#include "flow_ctl.h"

// For __assert_fail, which <cassert> declares only without NDEBUG.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Provided by the process that loads the library.
extern "C" int get_itf_dbg_switch(int module, int level);
extern "C" int halcy_itf_printf(const char *fmt, ...);

#define FLOWMGR_LIB_EXPORT extern "C" __attribute__((visibility("default")))

// A null rule stops the process in every build type. The message names the
// library and the function as a C caller knows them, not the build
// machine's path or the C++ signature that assert() would print.
#define FLOW_CTL_ASSERT(cond) \
	((cond) ? (void)0 : __assert_fail(#cond, "flow_ctl", __LINE__, __func__))

namespace {

constexpr char hw_nat_cmd[] = "/userfs/bin/hw_nat  -!";

bool debug_on()
{
	return get_itf_dbg_switch(1, 1) != 0;
}

int change(int request, void *port_rule)
{
	int ret = flowmgr_lib_ioctl(request, port_rule);
	if (ret == 0) {
		// The tool's own failures are not ours to report.
		int status = std::system(hw_nat_cmd);
		(void)status;
	}
	return ret;
}

} // namespace

FLOWMGR_LIB_EXPORT int flowmgr_lib_ioctl(int request, void *arg)
{
	int fd = ::open(FLOWMGR_LIB_DEVICE, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		if (debug_on())
			halcy_itf_printf("[%s]:Couldn't open %s, fd = %d.\n", __func__, FLOWMGR_LIB_DEVICE, fd);
		return FLOWMGR_LIB_FAIL;
	}
	// Unsigned, so that request numbers with the read bit set are not sign-extended.
	if (::ioctl(fd, static_cast<unsigned int>(request), arg) < 0) {
		int err = errno;
		if (debug_on())
			halcy_itf_printf("[%s]:do flowmgr_lib_ioctl failed.Reason is %s\n", __func__, std::strerror(err));
		::close(fd);
		return FLOWMGR_LIB_FAIL;
	}
	::close(fd);
	return 0;
}

FLOWMGR_LIB_EXPORT int flowmgr_lib_add(void *port_rule)
{
	FLOW_CTL_ASSERT(port_rule != NULL);
	return change(FLOWMGR_IOC_ADD_RULE, port_rule);
}

FLOWMGR_LIB_EXPORT int flowmgr_lib_del(void *port_rule)
{
	FLOW_CTL_ASSERT(port_rule != NULL);
	return change(FLOWMGR_IOC_DEL_RULE, port_rule);
}

FLOWMGR_LIB_EXPORT int flowmgr_lib_clean(void *port_rule)
{
	FLOW_CTL_ASSERT(port_rule != NULL);
	return change(FLOWMGR_IOC_CLEAN_RULES, port_rule);
}

FLOWMGR_LIB_EXPORT int Product_judge(void)
{
	return 1;
}
