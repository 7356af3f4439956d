// SPDX-License-Identifier: MIT
// Unit parsers and the report formatter. Pure functions.

// A missing text is a programming error that must stop the program in
// release builds too.
#undef NDEBUG
#include "units/units.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kilo_binary = 1024.0;
constexpr double mega_binary = 1024.0 * 1024.0;
constexpr double giga_binary = 1024.0 * 1024.0 * 1024.0;

struct scale {
    double k, m, g;
};

constexpr scale size_scale{kilo_binary, mega_binary, giga_binary};
constexpr scale rate_scale{1e3, 1e6, 1e9};

// The number and the one character right after it; a text without a
// leading number reads as 0.
double parse_scaled(const char *s, const scale &sc)
{
    assert(s != NULL);
    double n = 0.0;
    char suffix = '\0';
    if (sscanf(s, "%lf%c", &n, &suffix) < 1)
        return 0.0;
    switch (suffix) {
    case 'K': case 'k': return n * sc.k;
    case 'M': case 'm': return n * sc.m;
    case 'G': case 'g': return n * sc.g;
    default: return n;
    }
}

constexpr bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char ascii_to_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

struct unit {
    double factor;
    const char *word;
};

// Indexed by B, K, M, G.
constexpr unit bit_units[] = {
    {1.0, "bit"},
    {0.001, "Kbit"},
    {0.000001, "Mbit"},
    {9.999999999999999e-10, "Gbit"},
};
constexpr unit byte_units[] = {
    {1.0, "Byte"},
    {1.0 / kilo_binary, "KByte"},
    {1.0 / mega_binary, "MByte"},
    {1.0 / giga_binary, "GByte"},
};

// Number of steps to divide by before the value falls below one step,
// stopping at G (there is no larger unit word).
int auto_unit_index(double value, double step)
{
    int n = 0;
    while (n < 3 && value >= step) {
        value /= step;
        ++n;
    }
    return n;
}

// Byte and block counts are 64-bit, beyond what a double holds exactly
// (2^53): a plain decimal integer, with or without a multiplier, is read
// as an integer when the product fits. Everything else (fractions,
// exponents, hexadecimal, negatives, overflow) goes the double way.
bool exact_count(const char *s, uint64_t *out)
{
    assert(s != NULL);
    double ignored;
    int end = 0;
    if (sscanf(s, "%lf%n", &ignored, &end) < 1)
        return false;
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    const char *number_end = s + end;
    if (p == number_end)
        return false;
    for (const char *q = p; q < number_end; ++q)
        if (!isdigit(static_cast<unsigned char>(*q)))
            return false;

    errno = 0;
    const unsigned long long n = strtoull(p, nullptr, 10);
    if (errno == ERANGE)
        return false;
    uint64_t multiplier = 1;
    switch (*number_end) {
    case 'K': case 'k': multiplier = 1024; break;
    case 'M': case 'm': multiplier = 1024 * 1024; break;
    case 'G': case 'g': multiplier = 1024 * 1024 * 1024; break;
    default: break;
    }
    return !__builtin_mul_overflow(static_cast<uint64_t>(n), multiplier, out);
}

} // namespace

double unit_atof(const char *s) { return parse_scaled(s, size_scale); }

double unit_atof_rate(const char *s) { return parse_scaled(s, rate_scale); }

uint64_t unit_atoi(const char *s)
{
    uint64_t exact;
    if (exact_count(s, &exact))
        return exact;
    double n = unit_atof(s);
    // Converting a double outside the target range is undefined; pin it.
    if (!(n > 0.0))
        return 0;
    if (n >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(n);
}

void unit_format(char *s, size_t len, double value, char format)
{
    const bool bytes = ascii_upper(format);
    const unit *units = bytes ? byte_units : bit_units;
    if (!bytes)
        value *= 8.0;

    int index;
    switch (ascii_to_upper(format)) {
    case 'B': index = 0; break;
    case 'K': index = 1; break;
    case 'M': index = 2; break;
    case 'G': index = 3; break;
    default: index = auto_unit_index(value, bytes ? 1024.0 : 1000.0); break;
    }

    const double v = value * units[index].factor;
    const char *fmt = v < 9.995 ? "%4.2f %s" : v < 99.95 ? "%4.1f %s" : "%4.0f %s";
    snprintf(s, len, fmt, v, units[index].word);
}
