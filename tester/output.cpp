// SPDX-License-Identifier: MIT
#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "test.h"
#include "tester_limits.h"

namespace {

// A server line is also kept for --get-server-output.
constexpr int server_line_size = 1024;

// The bytes the line takes as text in a JSON document.
size_t escaped_size(const char *line)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(line); *p; ++p) {
        if (*p == '"' || *p == '\\' || *p == '\b' || *p == '\f' || *p == '\n' || *p == '\r' ||
            *p == '\t')
            n += 2;
        else if (*p < 0x20)
            n += 6;  // \u00XX
        else
            n += 1;
    }
    return n;
}

// Keeps a server line for the client, as long as one results document can
// carry them; the lines past that are only counted.
void keep_server_line(test *t, const char *line)
{
    const size_t size = escaped_size(line);
    if (t->server_output_left_out || t->server_output_size + size > MAX_SERVER_OUTPUT) {
        ++t->server_output_left_out;
        return;
    }
    t->server_output_lines.emplace_back(line);
    t->server_output_size += size;
}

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
            keep_server_line(t, line);
    }
    va_end(ap);
    return n;
}
