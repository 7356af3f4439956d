// SPDX-License-Identifier: MIT
#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "test.h"

namespace {

// A server line is also kept for --get-server-output.
constexpr int server_line_size = 1024;

} // namespace

int test_printf(test *t, const char *format, ...)
{
    va_list ap;
    int n = -1;
    va_start(ap, format);
    if (t->role == 'c') {
        if (t->title)
            fprintf(t->output, "%s:  ", t->title->c_str());
        n = vfprintf(t->output, format, ap);
    } else if (t->role == 's') {
        char line[server_line_size];
        n = vsnprintf(line, sizeof line, format, ap);
        fputs(line, t->output);
        if (t->get_server_output)
            t->server_output_lines.emplace_back(line);
    }
    va_end(ap);
    return n;
}
