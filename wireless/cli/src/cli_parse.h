/* SPDX-License-Identifier: MIT */
// Argument parsers and code names shared by every command.
#pragma once

#include <cstdint>

// Six bytes from "aa:bb:cc:dd:ee:ff", "aa-bb-..." or "aabbccddeeff", either
// case; characters after the sixth byte are ignored.  Answers 0, or -1 for
// null or malformed text (mac is then left alone).
int cli_parse_mac(const char *text, uint8_t mac[6]);

// Hexadecimal with an optional "0x" prefix; other characters are skipped.
// Null gives 0, a text shorter than three characters all bits set.
uint32_t cli_parse_hex(const char *text);

// The leading decimal number of text (sign allowed, 0 when there is none),
// wrapping at 32 bits rather than checking for overflow.
int cli_parse_dec(const char *text);

// Checked numbers for command arguments: false for null, empty, signed,
// non-numeric or trailing text and for values above max (no wrapping).
bool cli_parse_uint(const char *text, uint32_t max, uint32_t *out);
// A 32-bit id in hexadecimal: an optional "0x", then one to eight digits.
bool cli_parse_hex_id(const char *text, uint32_t *out);

const char *cli_bw_name(int code);
const char *cli_phymode_name(int code);
