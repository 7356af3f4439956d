/* SPDX-License-Identifier: MIT */
// The tester's own CPU use, the host line and the feature line.
#pragma once

// Percentages of one processor, in this order.
enum { CPU_UTIL_TOTAL, CPU_UTIL_USER, CPU_UTIL_SYSTEM, CPU_UTIL_COUNT };

// With null: takes the process-wide baseline. Otherwise fills
// result[CPU_UTIL_COUNT] with the use since the baseline (a zero baseline
// when none was taken).
void measure_cpu_util(double *result);

// "sysname nodename release version machine" from uname. The text lives in
// a static buffer that the next call rewrites.
const char *system_info_string();

// "Optional features available: ..." in a static buffer.
const char *features_string();
