// SPDX-License-Identifier: MIT
#include "cli_parse.h"

#include <cctype>
#include <cstring>

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int cli_parse_mac(const char *text, uint8_t mac[6])
{
    if (!text)
        return -1;
    uint8_t out[6];
    const char *p = text;
    for (uint8_t &byte : out) {
        if (*p == ':' || *p == '-')
            p++;
        // Both digits are checked: a stray second character would otherwise
        // spill into the high nibble.  A NUL fails the first check, so the
        // second is never read past the end.
        int hi = hex_digit(p[0]);
        if (hi < 0)
            return -1;
        int lo = hex_digit(p[1]);
        if (lo < 0)
            return -1;
        byte = uint8_t(hi << 4 | lo);
        p += 2;
    }
    std::memcpy(mac, out, sizeof out);
    return 0;
}

uint32_t cli_parse_hex(const char *text)
{
    if (!text)
        return 0;
    if (std::strlen(text) < 3)
        return UINT32_MAX;
    const char *p = text;
    if (p[0] == '0' && p[1] == 'x')
        p += 2;
    uint32_t value = 0;
    for (; *p; p++) {
        int d = hex_digit(*p);
        if (d >= 0)
            value = value << 4 | uint32_t(d);
    }
    return value;
}

int cli_parse_dec(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10 + uint32_t(*p - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

bool cli_parse_uint(const char *text, uint32_t max, uint32_t *out)
{
    if (!text || !*text)
        return false;
    uint64_t value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + uint64_t(*p - '0');
        if (value > max)
            return false;
    }
    *out = uint32_t(value);
    return true;
}

bool cli_parse_hex_id(const char *text, uint32_t *out)
{
    if (!text)
        return false;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    size_t n = std::strlen(p);
    if (n == 0 || n > 8)
        return false;
    uint32_t value = 0;
    for (; *p; p++) {
        int d = hex_digit(*p);
        if (d < 0)
            return false;
        value = value << 4 | uint32_t(d);
    }
    *out = value;
    return true;
}

const char *cli_bw_name(int code)
{
    switch (code) {
    case 1: return "40MHz";
    case 2: return "80MHz";
    case 3: return "160MHz";
    default: return "20MHz";
    }
}

const char *cli_phymode_name(int code)
{
    switch (code) {
    case 3: return "ht";
    case 4: return "vht";
    case 5: return "he";
    case 6: return "eht";
    default: return "basic";
    }
}
