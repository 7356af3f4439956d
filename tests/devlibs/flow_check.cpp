// SPDX-License-Identifier: MIT
// Drives libflow_ctl against the traffic_classify_stub driver and the
// hw_nat stand-in (found at /userfs/bin/hw_nat, logging to $HW_NAT_LOG).
//   devlibs_flow_check present   driver loaded: requests, tool runs, failures, null rules
//   devlibs_flow_check absent    no /dev/traffic_classify: the open-failure path
#include "capture.h"
#include "flow_ctl.h"
#include "itf_dbg.h"

#include <test_support/guest_check.h>

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using test_support::read_file;
using test_support::strprintf;
using test_support::write_file;

const std::string stub_log = "/sys/kernel/debug/traffic_classify_stub/log";
const std::string stub_param = "/sys/module/traffic_classify_stub/parameters/";
const std::string hw_nat_log = "/tmp/devlibs-hw_nat.log";
const std::string hw_nat_ran = "hw_nat [-!]\n";

struct flow_op {
	const char *name;
	unsigned int request;
	int (*call)(void *);
};

const flow_op flow_ops[] = {
	{"flowmgr_lib_add", FLOWMGR_IOC_ADD_RULE, flowmgr_lib_add},
	{"flowmgr_lib_del", FLOWMGR_IOC_DEL_RULE, flowmgr_lib_del},
	{"flowmgr_lib_clean", FLOWMGR_IOC_CLEAN_RULES, flowmgr_lib_clean},
};

// The caller's rule: the stub logs the 16 bytes it reads at its address.
struct rule {
	unsigned char bytes[16];
	rule()
	{
		for (size_t i = 0; i < sizeof(bytes); ++i)
			bytes[i] = static_cast<unsigned char>(0x10 + i);
	}
};

std::string ioctl_line(unsigned int request, const void *arg, int ret)
{
	return strprintf("ioctl req=%#x nr=%u arg=%#lx rule=101112131415161718191a1b1c1d1e1f ret=%d\n", request,
			 request & 0xff, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)), ret);
}

void reset_logs()
{
	write_file(stub_log, "clear");
	write_file(hw_nat_log, "");
}

struct outcome {
	int ret;
	std::string printed;
};

outcome call(const flow_op &op, void *arg, bool debug)
{
	itf_dbg_set_switch(debug);
	fd_capture cap;
	int ret = op.call(arg);
	std::string printed = cap.finish();
	itf_dbg_set_switch(0);
	return {ret, printed};
}

void check_debug_query(test_support::checker &c, const std::string &what)
{
	int module, level;
	itf_dbg_last_query(&module, &level);
	c.expect_eq(module, 1, what + " debug switch module");
	c.expect_eq(level, 1, what + " debug switch level");
}

void run_success(test_support::checker &c)
{
	rule r;
	for (const flow_op &op : flow_ops) {
		for (bool debug : {false, true}) {
			std::string what = strprintf("%s (debug %d)", op.name, debug);
			reset_logs();
			outcome o = call(op, &r, debug);
			c.expect_eq(o.ret, 0, what + " result");
			c.expect_eq(o.printed, std::string(), what + " output");
			c.expect_eq(read_file(stub_log), "open\n" + ioctl_line(op.request, &r, 0) + "release\n", what + " driver saw");
			c.expect_eq(read_file(hw_nat_log), hw_nat_ran, what + " hw_nat runs");
		}
	}

	// The tool's failure is not the caller's.
	setenv("HW_NAT_EXIT", "3", 1);
	reset_logs();
	c.expect_eq(flowmgr_lib_add(&r), 0, "flowmgr_lib_add with hw_nat failing");
	c.expect_eq(read_file(hw_nat_log), hw_nat_ran, "flowmgr_lib_add with hw_nat failing: hw_nat runs");
	unsetenv("HW_NAT_EXIT");

	// The raw entry point passes request and argument through and runs no tool.
	reset_logs();
	c.expect_eq(flowmgr_lib_ioctl(FLOWMGR_IOC_DEL_RULE, &r), 0, "flowmgr_lib_ioctl result");
	c.expect_eq(read_file(stub_log), "open\n" + ioctl_line(FLOWMGR_IOC_DEL_RULE, &r, 0) + "release\n", "flowmgr_lib_ioctl driver saw");
	c.expect_eq(read_file(hw_nat_log), std::string(), "flowmgr_lib_ioctl hw_nat runs");
}

void run_failing(test_support::checker &c)
{
	rule r;
	for (int err : {EIO, EPERM}) {
		c.expect(write_file(stub_param + "fail", std::to_string(err)), "set fail");
		for (const flow_op &op : flow_ops) {
			for (bool debug : {false, true}) {
				std::string what = strprintf("%s (ioctl fails with %d, debug %d)", op.name, err, debug);
				reset_logs();
				outcome o = call(op, &r, debug);
				std::string want = debug ? strprintf("[flowmgr_lib_ioctl]:do flowmgr_lib_ioctl "
								     "failed.Reason is %s\n",
								     std::strerror(err))
							 : "";
				c.expect_eq(o.ret, FLOWMGR_LIB_FAIL, what + " result");
				c.expect_eq(o.printed, want, what + " output");
				c.expect_eq(read_file(stub_log), "open\n" + ioctl_line(op.request, &r, -err) + "release\n", what + " driver saw");
				c.expect_eq(read_file(hw_nat_log), std::string(), what + " hw_nat runs");
				if (debug)
					check_debug_query(c, what);
			}
		}
	}
	c.expect(write_file(stub_param + "fail", "0"), "clear fail");
}

// A null rule must abort the process through the assertion, before the driver.
void run_null(test_support::checker &c)
{
	for (const flow_op &op : flow_ops) {
		std::string what = strprintf("%s (null rule)", op.name);
		reset_logs();
		int pipefd[2];
		if (::pipe(pipefd) < 0) {
			c.expect(false, what + " pipe");
			return;
		}
		pid_t pid = ::fork();
		if (pid == 0) {
			::dup2(pipefd[1], STDERR_FILENO);
			::alarm(120);
			op.call(nullptr);
			::_exit(0);
		}
		::close(pipefd[1]);
		std::string err;
		char buf[256];
		pollfd p{pipefd[0], POLLIN, 0};
		for (int rounds = 0; rounds < 100 && ::poll(&p, 1, 120000) > 0; ++rounds) {
			ssize_t n = ::read(pipefd[0], buf, sizeof(buf));
			if (n <= 0)
				break;
			err.append(buf, static_cast<size_t>(n));
		}
		::close(pipefd[0]);
		int status = 0;
		::waitpid(pid, &status, 0);
		c.expect(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, what + " aborts");
		// The library's name and the C function name; no build path, no C++ signature.
		c.expect(err.find("port_rule != NULL") != std::string::npos &&
				  err.find("flow_ctl:") != std::string::npos &&
				  err.find(std::string(" ") + op.name + ":") != std::string::npos &&
				  err.find('/') == std::string::npos &&
				  err.find(".cpp") == std::string::npos &&
				  err.find("void") == std::string::npos, what + " assertion text in \"" + err + "\"");
		c.expect_eq(read_file(stub_log), std::string(), what + " driver saw");
		c.expect_eq(read_file(hw_nat_log), std::string(), what + " hw_nat runs");
	}
}

void run_absent(test_support::checker &c)
{
	rule r;
	for (const flow_op &op : flow_ops) {
		for (bool debug : {false, true}) {
			std::string what = strprintf("%s (no device, debug %d)", op.name, debug);
			write_file(hw_nat_log, "");
			outcome o = call(op, &r, debug);
			c.expect_eq(o.ret, FLOWMGR_LIB_FAIL, what + " result");
			c.expect_eq(o.printed, std::string(debug ? "[flowmgr_lib_ioctl]:Couldn't open /dev/traffic_classify, fd = -1.\n"
						  : ""), what + " output");
			c.expect_eq(read_file(hw_nat_log), std::string(), what + " hw_nat runs");
			if (debug)
				check_debug_query(c, what);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	setenv("HW_NAT_LOG", hw_nat_log.c_str(), 1);
	test_support::checker c;
	if (mode == "present") {
		run_success(c);
		run_failing(c);
		run_null(c);
	} else if (mode == "absent") {
		run_absent(c);
	} else {
		std::fprintf(stderr, "usage: %s present|absent\n", argv[0]);
		return 2;
	}
	c.expect_eq(Product_judge(), 1, "Product_judge");
	return c.finish("devlibs_flow_check");
}
