/* SPDX-License-Identifier: MIT */
// Exact integers in cJSON documents. cJSON keeps numbers as doubles, which
// hold integers only up to 2^53 and print those beyond the int range in
// exponent form. Such an integer is a raw item here, whose text is its
// decimal digits: cJSON prints it as it stands, and the readers below take
// the value from it. Built and parsed documents use this one form, so a
// peer's document prints exactly as it was sent.
//
// The readers accept plain cJSON numbers as well, so code that reads a
// document goes through json_is_number and json_number_value rather than
// cJSON_IsNumber and valuedouble.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;

// Items that print as the exact decimal value: a plain number within the
// int range, the decimal text beyond it. Null when out of memory.
cJSON *json_create_int64(int64_t value);
cJSON *json_create_uint64(uint64_t value);
// A number item; a whole number beyond the int range but within 64 bits
// (a rate of many Gbit/s) prints every digit, not a rounded exponent form.
cJSON *json_create_double(double value);
// Adds item to object under key, which takes it over: false, with the item
// deleted, when it is null (out of memory) or cannot be added.
bool json_add_item(cJSON *object, const char *key, cJSON *item);
// json_add_item of json_create_uint64(value).
bool json_add_uint64(cJSON *object, const char *key, uint64_t value);

// Parses text[0..length) like cJSON_ParseWithLength; every integer of more
// than 15 digits, which a double may not hold, becomes an exact integer
// with the text it was sent as. Null when the text is not valid JSON or its
// tree, the allocator's overhead included, would take more than budget
// bytes.
cJSON *json_parse_exact(const char *text, size_t length, size_t budget);

// A plain number item or an exact integer.
bool json_is_number(const cJSON *item);
// Its value as a double (an exact integer's rounded), 0 for anything else.
double json_number_value(const cJSON *item);
// The value of a number: exact for an exact integer, otherwise the double
// truncated (a peer that prints doubles). False for an item that is not a
// number, or a negative, non-finite or out-of-range value.
bool json_get_uint64(const cJSON *item, uint64_t *value);
// A number as a signed 64-bit integer, by the same rules.
bool json_get_int64(const cJSON *item, int64_t *value);
