// SPDX-License-Identifier: MIT
// Reads the kernel log through /dev/kmsg without clearing it.
//
//   kmsg_tail --last    prints the sequence number of the newest record
//   kmsg_tail SEQ       prints "LEVEL TEXT" for every record after SEQ
//
// /dev/kmsg shows bytes below 0x20, from 0x7f and the backslash as \xNN;
// they are turned back into the bytes the kernel stored.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support/unique_fd.h"

using test_support::unique_fd;

namespace {

std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += char(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kmsg_tail --last | SEQ\n");
        return 2;
    }
    const bool last_only = std::strcmp(argv[1], "--last") == 0;
    const unsigned long long after = last_only ? 0 : std::strtoull(argv[1], nullptr, 10);

    unique_fd fd(open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        std::perror("kmsg_tail: /dev/kmsg");
        return 2;
    }
    unsigned long long seq = 0;
    char buf[8192];
    // The ring holds a bounded number of records; the count bounds the loop too.
    for (int records = 0; records < 1000000; records++) {
        ssize_t n = read(fd.get(), buf, sizeof(buf) - 1);
        if (n < 0 && errno == EPIPE)
            continue;  // overwritten while we read; the next one follows
        if (n <= 0)
            break;
        buf[n] = '\0';
        // "prio,seq,time,flags[,...];text\n" then optional continuation lines.
        char* semi = std::strchr(buf, ';');
        if (!semi)
            continue;
        unsigned prio = 0;
        if (std::sscanf(buf, "%u,%llu", &prio, &seq) != 2)
            continue;
        if (last_only || seq <= after)
            continue;
        std::string text(semi + 1);
        text = text.substr(0, text.find('\n'));
        std::printf("%u %s\n", prio & 7, unescape(text).c_str());
    }
    if (last_only)
        std::printf("%llu\n", seq);
    return 0;
}
