// SPDX-License-Identifier: MIT
#include "host_info.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

TEST(HostInfo, FeatureLine)
{
    const std::string want =
        "Optional features available: CPU affinity setting, IPv6 flow label, "
        "TCP congestion algorithm setting, sendfile / zerocopy";
    EXPECT_EQ(features_string(), want);
    EXPECT_EQ(features_string(), want);  // rebuilt, not appended to
}

TEST(HostInfo, SystemLine)
{
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const std::string want = std::string(u.sysname) + " " + u.nodename + " " + u.release +
                             " " + u.version + " " + u.machine;
    EXPECT_EQ(system_info_string(), want);
}

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(CpuUtil, IdleProcessIsNearZero)
{
    measure_cpu_util(nullptr);
    usleep(300000);
    double r[CPU_UTIL_COUNT] = {-1, -1, -1};
    measure_cpu_util(r);
    EXPECT_GE(r[CPU_UTIL_TOTAL], 0.0);
    EXPECT_LT(r[CPU_UTIL_TOTAL], 10.0);
    EXPECT_LT(r[CPU_UTIL_USER] + r[CPU_UTIL_SYSTEM], 10.0);
}

TEST(CpuUtil, BusyProcessShowsItsUse)
{
    measure_cpu_util(nullptr);
    // Burn 0.3 s of processor time; a loaded machine stretches the wall
    // time, so only the consistency of the figures is checked tightly.
    const double start = cpu_seconds();
    volatile unsigned sink = 0;
    for (int i = 0; i < 100000000 && cpu_seconds() - start < 0.3; ++i)
        sink = sink + static_cast<unsigned>(i);
    double r[CPU_UTIL_COUNT];
    measure_cpu_util(r);
    EXPECT_GT(r[CPU_UTIL_TOTAL], 5.0);
    EXPECT_LT(r[CPU_UTIL_TOTAL], 105.0);
    EXPECT_GT(r[CPU_UTIL_USER], 0.0);
    EXPECT_NEAR(r[CPU_UTIL_TOTAL], r[CPU_UTIL_USER] + r[CPU_UTIL_SYSTEM], 15.0);

    // Later measurements still count from the same baseline.
    double again[CPU_UTIL_COUNT];
    usleep(300000);
    measure_cpu_util(again);
    EXPECT_LT(again[CPU_UTIL_TOTAL], r[CPU_UTIL_TOTAL]);
}

// Exits 0 when a measurement without a baseline is (near) zero.
void measure_without_baseline()
{
    double r[CPU_UTIL_COUNT] = {-1, -1, -1};
    measure_cpu_util(r);
    bool near_zero = true;
    for (double v : r)
        near_zero = near_zero && v >= 0.0 && v < 0.001;
    _exit(near_zero ? 0 : 1);
}

TEST(CpuUtilDeathTest, WithoutBaselineCountsFromZero)
{
    // A fresh process, so that no other test's baseline is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(measure_without_baseline(), testing::ExitedWithCode(0), "");
}

} // namespace
