// SPDX-License-Identifier: MIT
#include "json_numbers.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

namespace {

// ---- Parse budget --------------------------------------------------------

// cJSON allocates through these hooks. While a peer's document is parsed
// they count what its tree takes, the allocator's own overhead included,
// and refuse past the budget: the parse then fails and frees what it took.
bool budget_active;
size_t budget_left;

void *budget_malloc(size_t size)
{
    if (budget_active) {
        const size_t cost = size + 2 * sizeof(void *);
        if (cost > budget_left)
            return nullptr;
        budget_left -= cost;
    }
    return malloc(size);
}

void install_budget_hooks()
{
    static const bool installed = [] {
        cJSON_Hooks hooks{budget_malloc, free};
        cJSON_InitHooks(&hooks);
        return true;
    }();
    (void)installed;
}

class parse_budget {
public:
    explicit parse_budget(size_t bytes)
    {
        install_budget_hooks();
        budget_active = true;
        budget_left = bytes;
    }
    ~parse_budget() { budget_active = false; }
    parse_budget(const parse_budget &) = delete;
    parse_budget &operator=(const parse_budget &) = delete;
};

// ---- Exact integers ------------------------------------------------------

// A decimal integer text, optionally negative, and nothing else.
bool is_integer_text(const char *s)
{
    if (*s == '-')
        ++s;
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

bool is_exact_integer(const cJSON *item)
{
    return cJSON_IsRaw(item) && item->valuestring && is_integer_text(item->valuestring);
}

// An exact integer printed from text, with value as its double.
cJSON *create_exact(const char *text, double value)
{
    cJSON *item = cJSON_CreateRaw(text);
    if (item)
        item->valuedouble = value;
    return item;
}

// ---- Parsing -------------------------------------------------------------

// The number tokens of a JSON text, one after the other in document order,
// which is the order in which a pre-order walk of the parsed tree meets
// them.
struct number_scanner {
    const char *p;
    const char *end;

    bool next(const char **start, size_t *length)
    {
        while (p < end) {
            if (*p == '"') {
                for (++p; p < end && *p != '"'; ++p)
                    if (*p == '\\')
                        ++p;
                ++p;
            } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
                *start = p;
                while (p < end && strchr("+-.eE0123456789", *p))
                    ++p;
                *length = static_cast<size_t>(p - *start);
                return true;
            } else {
                ++p;
            }
        }
        return false;
    }
};

// An integer token a double cannot be trusted to hold: more than 15 digits.
bool needs_exact_text(const char *token, size_t length)
{
    size_t digits = 0;
    for (size_t i = 0; i < length; ++i) {
        if (token[i] >= '0' && token[i] <= '9')
            ++digits;
        else if (token[i] != '-')
            return false;
    }
    return digits > 15;
}

// Turns the numbers that need it into exact integers with their source
// text; the double cJSON read stays their valuedouble. The text is part of
// the tree, so it counts against the budget. False when out of budget.
bool keep_exact_numbers(cJSON *item, number_scanner *scan)
{
    for (; item; item = item->next) {
        if (cJSON_IsNumber(item)) {
            const char *token = nullptr;
            size_t length = 0;
            if (!scan->next(&token, &length))
                return true;  // cannot pair them: the doubles must do
            if (needs_exact_text(token, length)) {
                char *text = static_cast<char *>(budget_malloc(length + 1));
                if (!text)
                    return false;
                memcpy(text, token, length);
                text[length] = '\0';
                item->type = (item->type & ~0xFF) | cJSON_Raw;
                item->valuestring = text;  // freed by cJSON_Delete
            }
        }
        if (!keep_exact_numbers(item->child, scan))
            return false;
    }
    return true;
}

} // namespace

cJSON *json_create_int64(int64_t value)
{
    if (value >= INT_MIN && value <= INT_MAX)
        return cJSON_CreateNumber(static_cast<double>(value));
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    return create_exact(text, static_cast<double>(value));
}

cJSON *json_create_uint64(uint64_t value)
{
    if (value <= INT_MAX)
        return cJSON_CreateNumber(static_cast<double>(value));
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, value);
    return create_exact(text, static_cast<double>(value));
}

cJSON *json_create_double(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) > INT_MAX &&
        std::fabs(value) < 1.8e19) {
        char text[32];
        snprintf(text, sizeof text, "%.0f", value);
        return create_exact(text, value);
    }
    return cJSON_CreateNumber(value);
}

bool json_add_item(cJSON *object, const char *key, cJSON *item)
{
    if (!item)
        return false;
    if (!cJSON_AddItemToObject(object, key, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool json_add_uint64(cJSON *object, const char *key, uint64_t value)
{
    return json_add_item(object, key, json_create_uint64(value));
}

cJSON *json_parse_exact(const char *text, size_t length, size_t budget)
{
    parse_budget limit(budget);
    const char *end = nullptr;
    cJSON *doc = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    if (!doc)
        return nullptr;
    number_scanner scan{text, end};
    if (!keep_exact_numbers(doc, &scan)) {
        cJSON_Delete(doc);
        return nullptr;
    }
    return doc;
}

bool json_is_number(const cJSON *item)
{
    return cJSON_IsNumber(item) || is_exact_integer(item);
}

double json_number_value(const cJSON *item)
{
    return json_is_number(item) ? item->valuedouble : 0.0;
}

bool json_get_int64(const cJSON *item, int64_t *value)
{
    if (is_exact_integer(item)) {
        errno = 0;
        const long long v = strtoll(item->valuestring, nullptr, 10);
        if (errno == ERANGE)
            return false;
        *value = v;
        return true;
    }
    if (!cJSON_IsNumber(item))
        return false;
    const double d = item->valuedouble;
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    *value = static_cast<int64_t>(d);
    return true;
}

bool json_get_uint64(const cJSON *item, uint64_t *value)
{
    if (is_exact_integer(item)) {
        if (item->valuestring[0] == '-')
            return false;
        errno = 0;
        const unsigned long long v = strtoull(item->valuestring, nullptr, 10);
        if (errno == ERANGE)
            return false;
        *value = v;
        return true;
    }
    if (!cJSON_IsNumber(item))
        return false;
    // A double peer prints 2^64 - 1 as a double, which rounds up to 2^64.
    const double d = item->valuedouble;
    if (!std::isfinite(d) || d < 0)
        return false;
    *value = d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(d);
    return true;
}
