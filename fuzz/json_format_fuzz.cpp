// SPDX-License-Identifier: MIT
// json_object_from_format on arbitrary formats. The arguments follow the
// conversions the format names, as every caller's do: up to four of them,
// each taken from the input as the type its letter wants.
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "fuzz_input.h"
#include "json_report.h"

namespace {

constexpr int kMaxConversions = 4;

struct call {
    std::string format;
    std::string conversions;  // the letters, in order
    int64_t ints[kMaxConversions];
    double doubles[kMaxConversions];
    std::string texts[kMaxConversions];
};

// Appends one argument of the type conversion i wants, then the next.
template <typename... Args> cJSON *invoke(const call &c, size_t i, Args... args)
{
    if constexpr (sizeof...(Args) < kMaxConversions) {
        if (i < c.conversions.size()) {
            switch (c.conversions[i]) {
            case 'd': return invoke(c, i + 1, args..., c.ints[i]);
            case 'f': return invoke(c, i + 1, args..., c.doubles[i]);
            case 's': return invoke(c, i + 1, args..., c.texts[i].c_str());
            case 'b': return invoke(c, i + 1, args..., static_cast<int>(c.ints[i]));
            }
        }
    }
    return json_object_from_format(c.format.c_str(), args...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    call c;
    c.format = in.text();
    for (int i = 0; i < kMaxConversions; i++) {
        c.ints[i] = in.take<int64_t>();
        c.doubles[i] = in.take<double>();
        c.texts[i] = in.text();
    }

    // The conversions as the builder walks them; the format ends before a
    // fifth, or at the first letter that takes no argument.
    for (size_t p = 0; p < c.format.size(); p++) {
        if (c.format[p] != '%')
            continue;
        const char letter = p + 1 < c.format.size() ? c.format[p + 1] : '\0';
        const bool takes = letter == 'd' || letter == 'f' || letter == 's' || letter == 'b';
        if (!takes)
            break;
        if (c.conversions.size() == kMaxConversions) {
            c.format.resize(p);
            break;
        }
        c.conversions += letter;
        p++;
    }

    cJSON *obj = invoke(c, 0);
    if (obj) {
        // What it built prints as valid JSON.
        char *text = cJSON_PrintUnformatted(obj);
        if (!text)
            __builtin_trap();
        cJSON *back = cJSON_Parse(text);
        if (!back)
            __builtin_trap();
        cJSON_Delete(back);
        cJSON_free(text);
        cJSON_Delete(obj);
    }
    return 0;
}
