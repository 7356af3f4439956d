// SPDX-License-Identifier: MIT
// The unit parsers on arbitrary text, and unit_format on arbitrary values,
// format letters and buffer sizes.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "units/units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const char format = in.take<char>();
    const uint8_t len = in.take<uint8_t>();
    double value = in.take<double>();
    const std::string text = in.rest();

    const double size_value = unit_atof(text.c_str());
    const double rate = unit_atof_rate(text.c_str());
    const uint64_t count = unit_atoi(text.c_str());
    // A number that reads as zero is zero in every reading.
    if ((size_value == 0) != (rate == 0) && !std::isnan(size_value) && !std::isnan(rate))
        __builtin_trap();
    (void)count;

    // Exactly len bytes, so that ASan sees a write one past the end.
    std::vector<char> out(len ? len : 1);
    unit_format(out.data(), len, value, format);
    if (len && !std::memchr(out.data(), '\0', len))
        __builtin_trap();  // not terminated inside the buffer
    unit_format(out.data(), len, size_value, format);
    unit_format(out.data(), len, rate, format);
    return 0;
}
