/* SPDX-License-Identifier: MIT */
// The unit tests send a test record's output to a tmpfile(); this reads
// everything written to it so far.
#pragma once

#include <cstdio>
#include <string>

inline std::string captured_output(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}
