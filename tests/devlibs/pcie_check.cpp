// SPDX-License-Identifier: MIT
// Drives every pcie_lib_ function against the pcie_stub driver.
//   devlibs_pcie_check present   driver loaded: fields, results, count block, ioctl failure
//   devlibs_pcie_check absent    no /dev/pcie: the open-failure path
#include "capture.h"
#include "pcie_ctl.h"
#include "pcie_rows.h"

#include <test_support/guest_check.h>

#include <cstring>

namespace {

using test_support::read_file;
using test_support::strprintf;
using test_support::write_file;

const std::string stub_log = "/sys/kernel/debug/pcie_stub/log";
const std::string stub_param = "/sys/module/pcie_stub/parameters/";
constexpr char zero_reserved[] = "00000000000000000000000000000000";

// What the stub answers: its `answer` parameter plus the command and port.
int stub_result(int answer, const pcie_row &row)
{
	return answer + row.cmd * 100 + row.index;
}

unsigned char stub_count_byte(int index, size_t i)
{
	return static_cast<unsigned char>(0xc0 + index * 24 + static_cast<int>(i));
}

struct outcome {
	int ret;
	int out = 0x5a5a5a5a;
	unsigned char block[PCIE_LIB_COUNT_LEN + 8];
	std::string printed;
};

outcome call(const pcie_row &row)
{
	outcome o;
	std::memset(o.block, 0xee, sizeof(o.block));
	fd_capture cap;
	o.ret = row.call(&o.out, o.block);
	o.printed = cap.finish();
	return o;
}

// The block past PCIE_LIB_COUNT_LEN must stay untouched.
void check_block(test_support::checker &c, const std::string &what, const outcome &o, bool from_driver, int index)
{
	for (size_t i = 0; i < sizeof(o.block); ++i) {
		int want = i >= PCIE_LIB_COUNT_LEN ? 0xee : from_driver ? stub_count_byte(index, i) : 0;
		c.expect_eq(static_cast<int>(o.block[i]), want, what + strprintf(" block byte %zu", i));
	}
}

std::string ioctl_line(const pcie_row &row, int ret)
{
	return strprintf("ioctl cmd=%d result=0 index=%d offset=%d value=%d reserved=%s ret=%d\n", row.cmd,
			 row.index, row.offset, row.value, zero_reserved, ret);
}

void run_answering(test_support::checker &c, int answer)
{
	c.expect(write_file(stub_param + "answer", std::to_string(answer)), "set answer");
	for (const pcie_row &row : pcie_rows) {
		std::string what = strprintf("%s (answer %d)", row.name, answer);
		write_file(stub_log, "clear");
		outcome o = call(row);
		int want = stub_result(answer, row);
		c.expect_eq(o.ret, want, what + " result");
		c.expect_eq(o.printed, std::string(), what + " output");
		c.expect_eq(read_file(stub_log), "open\n" + ioctl_line(row, 0) + "release\n", what + " driver saw");
		if (row.kind == pcie_row::getter)
			c.expect_eq(o.out, want, what + " out");
		if (row.kind == pcie_row::count)
			check_block(c, what, o, true, row.index);
	}
}

void run_failing(test_support::checker &c)
{
	c.expect(write_file(stub_param + "fail", "1"), "set fail");
	for (const pcie_row &row : pcie_rows) {
		std::string what = strprintf("%s (ioctl fails)", row.name);
		write_file(stub_log, "clear");
		outcome o = call(row);
		c.expect_eq(o.ret, -1, what + " result");
		c.expect_eq(o.printed, std::string(), what + " output");
		c.expect_eq(read_file(stub_log), "open\n" + ioctl_line(row, -5) + "release\n", what + " driver saw");
		if (row.kind == pcie_row::getter)
			c.expect_eq(o.out, 0, what + " out");
		if (row.kind == pcie_row::count)
			check_block(c, what, o, false, row.index);
	}
	c.expect(write_file(stub_param + "fail", "0"), "clear fail");
}

void run_absent(test_support::checker &c)
{
	for (const pcie_row &row : pcie_rows) {
		std::string what = strprintf("%s (no device)", row.name);
		outcome o = call(row);
		c.expect_eq(o.ret, -1, what + " result");
		c.expect_eq(o.printed, std::string("Open /dev/pcie pseudo device failed\n"), what + " output");
		if (row.kind == pcie_row::getter)
			c.expect_eq(o.out, 0, what + " out");
		if (row.kind == pcie_row::count)
			check_block(c, what, o, false, row.index);
	}
}

} // namespace

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	test_support::checker c;
	if (mode == "present") {
		run_answering(c, 1000);
		// Negative answers are the driver's too and pass unchanged.
		run_answering(c, -5000);
		run_failing(c);
		write_file(stub_param + "answer", "1000");
	} else if (mode == "absent") {
		run_absent(c);
	} else {
		std::fprintf(stderr, "usage: %s present|absent\n", argv[0]);
		return 2;
	}
	return c.finish("devlibs_pcie_check");
}
