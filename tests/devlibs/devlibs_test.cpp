// SPDX-License-Identifier: MIT
// What the device libraries do without their drivers: record layout,
// request numbers, and every failure path with the devices absent.
#include "capture.h"
#include "flow_ctl.h"
#include "itf_dbg.h"
#include "pcie_ctl.h"
#include "pcie_rows.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The driver's view of the record, as a caller including the header sees it.
static_assert(sizeof(pcie_lib_req) == 36);
static_assert(offsetof(pcie_lib_req, index) == 8);
static_assert(offsetof(pcie_lib_req, offset) == 12);
static_assert(offsetof(pcie_lib_req, value) == 16);
static_assert(FLOWMGR_IOC_ADD_RULE == _IOW('e', 0, uint32_t));
static_assert(FLOWMGR_IOC_DEL_RULE == _IOW('e', 1, uint32_t));
static_assert(FLOWMGR_IOC_CLEAN_RULES == _IOW('e', 2, uint32_t));

// Counts the hardware-NAT runs: the test program's definition takes
// precedence over the C library's for libflow_ctl.
static int system_calls;
extern "C" int system(const char *)
{
	++system_calls;
	return 0;
}

// Readable names in test listings instead of byte dumps.
void PrintTo(const pcie_row &row, std::ostream *os)
{
	*os << row.name;
}

namespace {

bool present(const char *path)
{
	return ::access(path, F_OK) == 0;
}

class PcieAbsent : public testing::TestWithParam<pcie_row> {
protected:
	void SetUp() override
	{
		if (present(PCIE_LIB_DEVICE))
			GTEST_SKIP() << PCIE_LIB_DEVICE << " exists here";
	}
};

TEST_P(PcieAbsent, PrintsOnceAndReturnsMinusOneWithZeroOut)
{
	const pcie_row &row = GetParam();
	int out = 0x5a5a5a5a;
	unsigned char block[PCIE_LIB_COUNT_LEN + 8];
	std::memset(block, 0xee, sizeof(block));

	fd_capture cap;
	int ret = row.call(&out, block);
	std::string printed = cap.finish();

	EXPECT_EQ(ret, -1);
	EXPECT_EQ(printed, "Open /dev/pcie pseudo device failed\n");
	if (row.kind == pcie_row::getter) {
		EXPECT_EQ(out, 0);
	}
	if (row.kind == pcie_row::count) {
		// Exactly the 24-byte block, all zero, and nothing past it.
		for (size_t i = 0; i < PCIE_LIB_COUNT_LEN; ++i)
			EXPECT_EQ(block[i], 0) << "byte " << i;
		for (size_t i = PCIE_LIB_COUNT_LEN; i < sizeof(block); ++i)
			EXPECT_EQ(block[i], 0xee) << "byte " << i;
	}
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, PcieAbsent, testing::ValuesIn(pcie_rows),
			 [](const auto &info) { return std::string(info.param.name); });

struct flow_op {
	const char *name;
	int (*call)(void *);
};

void PrintTo(const flow_op &op, std::ostream *os)
{
	*os << op.name;
}

const flow_op flow_ops[] = {
	{"add", flowmgr_lib_add},
	{"del", flowmgr_lib_del},
	{"clean", flowmgr_lib_clean},
};

class FlowAbsent : public testing::TestWithParam<flow_op> {
protected:
	void SetUp() override
	{
		if (present(FLOWMGR_LIB_DEVICE))
			GTEST_SKIP() << FLOWMGR_LIB_DEVICE << " exists here";
		system_calls = 0;
	}
	void TearDown() override { itf_dbg_set_switch(0); }

	unsigned char rule[16] = {};
};

TEST_P(FlowAbsent, FailsWithoutToolOrOutputWhileDebugOff)
{
	itf_dbg_set_switch(0);
	fd_capture cap;
	EXPECT_EQ(GetParam().call(rule), FLOWMGR_LIB_FAIL);
	EXPECT_EQ(cap.finish(), "");
	EXPECT_EQ(system_calls, 0);
}

TEST_P(FlowAbsent, DebugSwitchShowsTheOpenFailure)
{
	itf_dbg_set_switch(1);
	fd_capture cap;
	EXPECT_EQ(GetParam().call(rule), FLOWMGR_LIB_FAIL);
	EXPECT_EQ(cap.finish(), "[flowmgr_lib_ioctl]:Couldn't open /dev/traffic_classify, fd = -1.\n");
	EXPECT_EQ(system_calls, 0);

	int module, level;
	itf_dbg_last_query(&module, &level);
	EXPECT_EQ(module, 1);
	EXPECT_EQ(level, 1);
}

TEST_P(FlowAbsent, NullRuleAborts)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The library's own name and the C function name, no path, no signature.
	EXPECT_DEATH(GetParam().call(nullptr),
		     std::string(": flow_ctl:[0-9]+: flowmgr_lib_") + GetParam().name +
			     ": Assertion `port_rule != NULL' failed");
}

INSTANTIATE_TEST_SUITE_P(AllChanges, FlowAbsent, testing::ValuesIn(flow_ops),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(FlowAbsent, RawIoctlFails)
{
	if (present(FLOWMGR_LIB_DEVICE))
		GTEST_SKIP() << FLOWMGR_LIB_DEVICE << " exists here";
	unsigned char rule[16] = {};
	EXPECT_EQ(flowmgr_lib_ioctl(FLOWMGR_IOC_ADD_RULE, rule), FLOWMGR_LIB_FAIL);
}

TEST(Flow, ProductJudgeIsOne)
{
	EXPECT_EQ(Product_judge(), 1);
}

} // namespace
