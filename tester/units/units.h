/* SPDX-License-Identifier: MIT */
// Sizes and rates with a K/M/G suffix, and the unit words of the reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes: K, M and G are 1024, 1024^2 and 1024^3. Only the one character
// right after the number counts; anything else multiplies by 1.
// A text that does not start with a number reads as 0.
double unit_atof(const char *s);

// Rates: K, M and G are 1000, 1000^2 and 1000^3.
double unit_atof_rate(const char *s);

// unit_atof truncated toward zero. Negative results read as 0 and results
// beyond the 64-bit range as UINT64_MAX. A plain decimal integer (with or
// without a multiplier) whose product fits is read exactly, not through a
// double.
uint64_t unit_atoi(const char *s);

// Writes value (bytes, or bytes per second) with a unit word into s, at
// most len bytes including the terminating zero, as snprintf does.
// An upper-case letter prints bytes (1024 steps), anything else bits
// (value x 8, 1000 steps); B, K, M, G fix the unit, any other letter
// picks it from the value.
void unit_format(char *s, size_t len, double value, char format);
