// SPDX-License-Identifier: MIT
#include "units/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct parse_case {
    const char *text;
    double size;      // unit_atof
    double rate;      // unit_atof_rate
    uint64_t count;   // unit_atoi
};

const parse_case parse_cases[] = {
    {"1.5K", 1536, 1500, 1536},
    {"1.5k", 1536, 1500, 1536},
    {"7", 7, 7, 7},
    {"7x", 7, 7, 7},
    {"7 K", 7, 7, 7},  // the blank is the character that counts
    {"7T", 7, 7, 7},   // no T multiplier
    {"2.9", 2.9, 2.9, 2},
    {"10Mbit", 10485760, 10000000, 10485760},
    {"10m", 10485760, 10000000, 10485760},
    {"3G", 3221225472.0, 3e9, 3221225472u},
    {"1g", 1073741824, 1e9, 1073741824},
    {"  4k", 4096, 4000, 4096},  // leading blanks skipped
    {"0x10", 16, 16, 16},
    {"1e3K", 1024000, 1e6, 1024000},
    {"0", 0, 0, 0},
    {"", 0, 0, 0},
    {"abc", 0, 0, 0},
    {"-5", -5, -5, 0},        // no negative count
    {"1e30", 1e30, 1e30, UINT64_MAX},
    {"16G", 17179869184.0, 16e9, 17179869184u},
    // Counts above 2^53 come through exactly; fractions still go the
    // double way.
    {"9007199254740993", 9007199254740992.0, 9007199254740992.0, 9007199254740993u},
    {"+9007199254740993", 9007199254740992.0, 9007199254740992.0, 9007199254740993u},
    {"18446744073709551615", 18446744073709551616.0, 18446744073709551616.0, UINT64_MAX},
    {"18446744073709551616", 18446744073709551616.0, 18446744073709551616.0, UINT64_MAX},
    {"9007199254740993K", 9223372036854775808.0, 9007199254740992e3, 9223372036854776832u},
    {"17179869184G", 18446744073709551616.0, 17179869184e9, UINT64_MAX},
    {"9007199254740993.5", 9007199254740994.0, 9007199254740994.0, 9007199254740994u},
    {"  12x", 12, 12, 12},
};

TEST(UnitParsers, TableOfTexts)
{
    for (const auto &c : parse_cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_DOUBLE_EQ(unit_atof(c.text), c.size);
        EXPECT_DOUBLE_EQ(unit_atof_rate(c.text), c.rate);
        EXPECT_EQ(unit_atoi(c.text), c.count);
    }
}

TEST(UnitParsersDeathTest, AbsentTextStopsTheProgram)
{
    EXPECT_DEATH(unit_atof(nullptr), "s != NULL");
    EXPECT_DEATH(unit_atof_rate(nullptr), "s != NULL");
    EXPECT_DEATH(unit_atoi(nullptr), "s != NULL");
}

struct format_case {
    double value;
    char letter;
    const char *text;
};

const format_case format_cases[] = {
    {125000, 'a', "1.00 Mbit"},
    {1250, 'a', "10.0 Kbit"},
    {100, 'a', " 800 bit"},
    {1048576, 'A', "1.00 MByte"},
    {500, 'A', " 500 Byte"},
    {1048576, 'K', "1024 KByte"},
    {125, 'a', "1.00 Kbit"},
    {124.9, 'a', " 999 bit"},
    {1023, 'A', "1023 Byte"},
    {1024, 'A', "1.00 KByte"},
    {2147483648.0, 'g', "17.2 Gbit"},
    {2147483648.0, 'G', "2.00 GByte"},
    {0, 'a', "0.00 bit"},
    {0, 'A', "0.00 Byte"},
    // Precision steps: never a five-character number.
    {9.994, 'B', "9.99 Byte"},
    {9.996, 'B', "10.0 Byte"},
    {99.94, 'B', "99.9 Byte"},
    {99.96, 'B', " 100 Byte"},
    // Fixed units print any magnitude.
    {1, 'm', "0.00 Mbit"},
    {1.25e9, 'k', "10000000 Kbit"},
    {1, 'b', "8.00 bit"},
    {3, 'M', "0.00 MByte"},
    // Letters other than B/K/M/G choose the unit; digits mean bits.
    {125000, '1', "1.00 Mbit"},
    {125000, 'X', " 122 KByte"},
    // Beyond G there is no larger unit word.
    {1.25e11, 'a', "1000 Gbit"},
    {1099511627776.0, 'A', "1024 GByte"},
};

TEST(UnitFormat, TableOfValues)
{
    for (const auto &c : format_cases) {
        SCOPED_TRACE(std::to_string(c.value) + " '" + c.letter + "'");
        char buf[32];
        unit_format(buf, sizeof buf, c.value, c.letter);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(UnitFormat, StaysWithinTheBuffer)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    unit_format(buf, 5, 125000, 'a');
    EXPECT_STREQ(buf, "1.00");
    EXPECT_EQ(buf[5], 'x');

    char big[64];
    unit_format(big, sizeof big, 1e308, 'a');  // would need many steps past G
    EXPECT_NE(std::string(big).find("Gbit"), std::string::npos);
    unit_format(big, sizeof big, __builtin_inf(), 'A');
    EXPECT_STREQ(big, " inf GByte");
}

} // namespace
